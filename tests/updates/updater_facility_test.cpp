// The updater facility on its own: minisign signatures made by Debian's minisign, semantic
// versions, update addresses, the reference server's update files, the room that a reply's
// body takes, and the cleanup of files that an install left beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "platform/file_lock.hpp"
#include "platform/minisign.hpp"
#include "platform/reply_body.hpp"
#include "platform/staged_file.hpp"
#include "update_fixture.hpp"

namespace orvella::test {
namespace {

class MinisignTest : public ::testing::Test {
 protected:
  MinisignTest() { write_file(file, data); }

  TempFolder dir;
  MinisignKey key{dir.path(), "own"};
  MinisignKey other{dir.path(), "other"};
  fs::path file = dir.path() / "package";
  std::string data = "new program \x01\x02\x03";
};

TEST_F(MinisignTest, AcceptsOnlyThePrehashedForm) {
  EXPECT_TRUE(verify_minisign(data, key.public_key(), key.sign(file)).has_value());
  const auto legacy = verify_minisign(data, key.public_key(), key.sign(file, true));
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error(), "the signature is not a prehashed Ed25519 signature");
}

// The form's two letters are outside the global signature: a prehashed signature relabelled
// as legacy is a valid legacy signature of the file's BLAKE2b-512 digest. That digest must not
// pass for the package.
TEST_F(MinisignTest, RefusesAPrehashedSignatureRelabelledAsLegacy) {
  const std::string relabelled = relabel_as_legacy(key.sign(file));
  const auto digest = verify_minisign(blake2b512(data), key.public_key(), relabelled);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), "the signature is not a prehashed Ed25519 signature");
  EXPECT_FALSE(verify_minisign(data, key.public_key(), relabelled).has_value());
}

TEST_F(MinisignTest, RefusesChangedDataAnotherKeyAndAForgedTrustedComment) {
  const std::string signature = key.sign(file);
  EXPECT_EQ(verify_minisign(data + "!", key.public_key(), signature).error(),
            "the signature does not match the package");
  const auto foreign = verify_minisign(data, key.public_key(), other.sign(file));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().starts_with("the signature was made with another key")) << foreign.error();
  // The trusted comment is covered by the global signature.
  const fs::path sig_file = file.string() + ".minisig";
  (void)key.sign(file);
  std::string text = read_file(sig_file);
  const auto at = text.find("\ntrusted comment: ") + 18;
  text.insert(at, "x");
  EXPECT_EQ(verify_minisign(data, key.public_key(), base64(text)).error(),
            "the trusted comment of the signature does not match its global signature");
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
  const std::string signature = key.sign(file);
  const std::string pub = key.public_key();
  struct Case {
    std::string key, signature, error;
  };
  const std::vector<Case> cases = {
      {"not base64!", signature, "the update public key is not valid Base64"},
      {base64("just one line\n"), signature, "the update public key is not a minisign public key"},
      {pub, "", "the signature is not valid Base64"},
      {pub, base64("untrusted comment: x\nRUQ=\n"), "the signature is not a minisign signature"},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_minisign(data, c.key, c.signature).error(), c.error) << c.error;
}

TEST(SemVerTest, ReadsVersionsStrictly) {
  const auto v = parse_semver("1.20.3-beta.1+build.007");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (SemVer{1, 20, 3, "beta.1", "build.007"}));
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "v1.2.3", " 1.2.3", "1.2.3-a_b"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

TEST(UpdateUrlTest, AllowsHttpsAndPlainHttpOnlyOnTheLoopbackAddress) {
  for (const char* ok : {"https://orvella.ru/downloads/latest.json", "http://127.0.0.1:8080/downloads/latest.json"}) {
    EXPECT_TRUE(check_update_url(ok).has_value()) << ok;
  }
  for (const char* bad : {"http://orvella.ru/latest.json", "http://localhost:80/latest.json", "ftp://127.0.0.1/x",
                          "file:///etc/passwd", "not an address"}) {
    EXPECT_FALSE(check_update_url(bad).has_value()) << bad;
  }
}

TEST(DownloadsTest, TheReferenceServerServesOnlyPlainNamesOfItsFolder) {
  TempFolder dir;
  const fs::path served = dir.path() / "served";
  fs::create_directories(served);
  write_file(served / "latest.json", R"({"version":"1.0.0"})");
  write_file(served / "package", "bytes");
  write_file(dir.path() / "outside", "secret");
  devserver::DevServer server;
  ASSERT_TRUE(server.start().has_value());
  httplib::Client client("127.0.0.1", server.port());
  EXPECT_EQ(client.Get("/downloads/latest.json")->status, 404);  // no folder yet
  server.set_downloads(served);
  EXPECT_EQ(client.Get("/downloads/latest.json")->body, R"({"version":"1.0.0"})");
  EXPECT_EQ(client.Get("/downloads/package", {{"Accept", "application/octet-stream"}})->body, "bytes");
  // Like a release host, it answers a package only to a request that asks for its bytes.
  EXPECT_EQ(client.Get("/downloads/package")->status, 406);
  for (const char* bad : {"/downloads/..%2Foutside", "/downloads/", "/downloads/missing"}) {
    EXPECT_EQ(client.Get(bad, {{"Accept", "application/octet-stream"}})->status, 404) << bad;
  }
}

// A reply's body is one block, as large as the reply announced or, without an announced
// length, as the limit: it never holds more room than the limit, however the bytes arrive.
TEST(ReplyBodyTest, TakesOneBlockThatNeverPassesTheLimit) {
  // Sizes that doubling from the first chunk passes over.
  constexpr std::size_t kLimit = 1'000'000;
  const std::string chunk(10'000, 'p');
  struct Case {
    const char* name;
    std::optional<std::size_t> announced;
    std::size_t sent;  // bytes offered, in chunks
    std::size_t room;  // the block taken for the first chunk
  };
  const std::vector<Case> cases = {
      {"no length, a body that never ends", std::nullopt, 2 * kLimit, kLimit},
      {"a package of 300 kB", 300'000, 300'000, 300'000},
      {"exactly the limit", kLimit, kLimit, kLimit},
      {"more than announced", 100'000, 200'000, 100'000},
  };
  for (const Case& c : cases) {
    ReplyBody body(kLimit);
    std::size_t largest = 0;
    std::size_t first_room = 0;
    std::size_t taken = 0;
    while (taken < c.sent && body.append(chunk, c.announced)) {
      taken += chunk.size();
      if (first_room == 0) first_room = body.capacity();
      largest = std::max(largest, body.capacity());
    }
    EXPECT_EQ(first_room, c.room) << c.name;
    EXPECT_LE(largest, kLimit) << c.name;
    EXPECT_EQ(body.size(), std::min(c.sent, kLimit)) << c.name;
    EXPECT_EQ(std::move(body).take().size(), std::min(c.sent, kLimit)) << c.name;
  }
}

// Only the files named as an install names them, and only those that no running install
// holds, are removed.
TEST(StagedFileTest, TheCleanupRemovesOnlyUnheldFilesOfItsOwnNames) {
  TempFolder dir;
  const std::string stem = ".probe.update";
  const std::set<std::string> removed = {".probe.update-abc123", ".probe.update-ZZZZZZ"};
  const std::set<std::string> kept = {".probe.update-abc12", ".probe.update-abc1234", ".probe.update-abc12!",
                                      ".probe.updates-abc123", "probe.update-abc123", ".probe.previous-abc123",
                                      ".probe.update-held01"};
  for (const auto& names : {removed, kept}) {
    for (const std::string& name : names) write_file(dir.path() / name, "x");
  }
  // A running install holds its file.
  const UniqueFd held(::open((dir.path() / ".probe.update-held01").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(take_write_lock(held.get()), WriteLock::Taken);

  remove_stale_staged_files(dir.path(), {stem});
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, kept);
}

}  // namespace
}  // namespace orvella::test
