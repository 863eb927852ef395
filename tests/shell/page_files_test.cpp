// The embedded page: every file decompresses, the entry document names the script and the style
// sheet, and the policy carries the script's own SHA-256.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "app/app_config.hpp"
#include "shell/page/page_files.hpp"

namespace orvella::test {
namespace {

// Hashes the bytes with OpenSSL's one-shot EVP_Digest, then base64-encodes the digest with
// EVP_EncodeBlock, which pads and adds no newline. A 32-byte SHA-256 digest encodes to 44
// characters, so the 64-byte buffer is large enough.
std::string base64_sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out(64, '\0');
  // EVP_EncodeBlock returns the number of characters it wrote, so resizing to that count drops the
  // unused zero bytes at the end of the buffer.
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, length)));
  return out;
}

TEST(PageFiles, EveryFileDecompressesAndTheEntryNamesTheAssets) {
  const auto files = page::page_files();
  ASSERT_EQ(files.size(), 8u);  // the entry, one script, one style sheet, five font subsets
  // The entry is decompressed before the loop so that each script and style sheet path can be
  // searched for in its text.
  const auto entry = page::decompress(*page::find_page_file("/index.html"));
  ASSERT_TRUE(entry);
  int fonts = 0;
  for (const page::PageFile& file : files) {
    SCOPED_TRACE(std::string(file.path));
    const auto bytes = page::decompress(file);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_FALSE(bytes->empty());
    // Font subsets are picked out by extension alone, and their decompressed bytes must begin with
    // the WOFF2 signature.
    if (file.path.ends_with(".woff2")) {
      ++fonts;
      EXPECT_TRUE(file.path.starts_with("/assets/montserrat-"));
      EXPECT_EQ(file.content_type, "font/woff2");
      EXPECT_TRUE(bytes->starts_with("wOF2"));
    }
    // This is a plain substring search, so the entry passes as long as the asset's path appears
    // anywhere in it.
    if (file.path.ends_with(".js") || file.path.ends_with(".css")) {
      EXPECT_NE(entry->find(std::string(file.path)), std::string::npos);
    }
  }
  EXPECT_EQ(fonts, 5);
  // "/" is an alias that yields the same PageFile pointer as the entry. A bare folder prefix finds
  // nothing, so lookups match whole paths only.
  EXPECT_EQ(page::find_page_file("/"), page::find_page_file("/index.html"));
  EXPECT_EQ(page::find_page_file("/missing.js"), nullptr);
  EXPECT_EQ(page::find_page_file("/assets/"), nullptr);
}

TEST(PageFiles, PolicyAllowsOnlyTheEmbeddedScript) {
  const page::PageFile* script = nullptr;
  for (const page::PageFile& file : page::page_files()) {
    // The last .js file found is kept; the count check in the previous test leaves only one.
    if (file.path.ends_with(".js")) script = &file;
  }
  ASSERT_NE(script, nullptr);
  const auto text = page::decompress(*script);
  ASSERT_TRUE(text);
  // The policy form of the hash includes the single quotes around 'sha256-<base64>'.
  const std::string hash = "'sha256-" + base64_sha256(*text) + "'";
  EXPECT_EQ(page::script_hash_source(), hash);
  // The expected policy is exact text: the given server address follows ipc: in connect-src, and
  // script-src ends with the script's hash. Any change in order or spacing fails here.
  EXPECT_EQ(page::content_security_policy("http://127.0.0.1:4000"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src ipc: http://127.0.0.1:4000; script-src 'self' " + hash);
  // The page offers the same default server address as the core.
  EXPECT_NE(text->find(std::string(kDefaultServer)), std::string::npos);
}

// A q of 0 refuses in either spelling, any positive q accepts, "br" must be a whole token (so
// "brotli" does not count), spaces around tokens are ignored, and "*" is not taken as acceptance.
TEST(PageFiles, BrotliGoesOutOnlyWhenAccepted) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"", false},          {"gzip, deflate", false}, {"gzip, deflate, br", true}, {"br", true},
      {"br;q=0", false},    {"br; q=0.0", false},     {"br;q=0.5", true},          {"brotli", false},
      {" gzip ,br ", true}, {"*", false},
  };
  for (const auto& [header, accepted] : cases) EXPECT_EQ(page::accepts_brotli(header), accepted) << header;
}

}  // namespace
}  // namespace orvella::test
