/*
 * Tests the Safe file form. It is a 72-byte header (magic, wrap nonce, wrapped file key and an
 * 8-byte nonce prefix) followed by SAFE_CHUNK_SIZE plaintext chunks, each sealed with a 16-byte
 * tag. seal_file writes the form through a sink. SafeFileOpener reads it back from pieces passed
 * to feed until complete, and end_of_stream reports a stream that stopped short. The tests check
 * the size arithmetic both ways and rebuild the layout with independent GCM. They also pin which
 * SafeFileError each kind of damage gives, and check that sealing stops at a read that falls
 * short.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "vault/independent_gcm.hpp"
#include "vault/safe_file.hpp"

namespace orvella::test {
namespace {

constexpr std::uint64_t kMiB = SAFE_CHUNK_SIZE;

KeyBytes key_of(char fill) { return *KeyBytes::from(std::string(kKeyBytes, fill)); }

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The bytes vary with position, so a chunk moved to another place would hold different content.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

class SafeFileTest : public ::testing::Test {
 protected:
  // The Safe form of `plain` under `master`, sealed from a real file.
  std::string seal(const std::string& plain, const KeyBytes& key) {
    const auto path = dir.path() / "plain";
    write_file(path, plain);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    // The sink returns true so that sealing goes on, and it collects every byte written.
    auto sealed = seal_file(key, fd, plain.size(), [&](std::string_view bytes) {
      out.append(bytes);
      return true;
    });
    ::close(fd);
    EXPECT_TRUE(sealed.has_value());
    return out;
  }

  // Opens `stored` fed in pieces of `piece` bytes, announcing `stored_size`.
  std::expected<std::string, SafeFileError> open(std::string_view stored, std::int64_t stored_size,
                                                 const KeyBytes& key, std::size_t piece = 8192) {
    SafeFileOpener opener(key, stored_size);
    std::string plain;
    const ByteSink sink = [&](std::string_view bytes) {
      plain.append(bytes);
      return true;
    };
    // Feeding stops once the opener is complete, so bytes past the announced size are never passed
    // in. end_of_stream then tells whether the planned chunks all arrived.
    for (std::size_t at = 0; at < stored.size() && !opener.complete(); at += piece) {
      if (auto fed = opener.feed(stored.substr(at, piece), sink); !fed) return std::unexpected(fed.error());
    }
    if (auto failure = opener.end_of_stream()) return std::unexpected(*failure);
    return plain;
  }

  TempFolder dir;
  const KeyBytes master = key_of('m');
};

TEST(SafeFileSizes, StoredAndShownSizes) {
  struct Case {
    std::uint64_t plain, stored;
  };
  // Stored size is 72 + plaintext + 16 per chunk, and an empty file still has one empty chunk. So
  // 0 gives 88, and kMiB+1 needs two chunks: 72 + kMiB+1 + 32.
  for (const Case& c : {Case{0, 88}, Case{1, 89}, Case{kMiB, kMiB + 88}, Case{kMiB + 1, kMiB + 1 + 32 + 72},
                       Case{3 * kMiB, 3 * kMiB + 48 + 72}}) {
    EXPECT_EQ(safe_stored_size(c.plain), c.stored) << c.plain;
    EXPECT_EQ(safe_plain_size(static_cast<std::int64_t>(c.stored)), c.plain) << c.plain;
  }
  for (std::uint64_t s : {kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 17}) {
    EXPECT_EQ(safe_plain_size(static_cast<std::int64_t>(safe_stored_size(s))), s) << s;
  }
  // Sizes too small for a header plus one tag and negative sizes show as 0, and so does 88, which
  // is one empty chunk.
  for (std::int64_t t : {-5, 0, 72, 80, 88}) EXPECT_EQ(safe_plain_size(t), 0u) << t;
}

TEST_F(SafeFileTest, LayoutAsAnIndependentReaderSeesIt) {
  for (const std::size_t size : {std::size_t{3}, std::size_t{kMiB + 1}}) {
    const std::string plain = pattern(size);
    const std::string stored = seal(plain, master);
    ASSERT_EQ(stored.size(), safe_stored_size(size));
    EXPECT_EQ(stored.substr(0, 4), "ORV1");
    const std::string wrap_nonce = stored.substr(4, 12);
    const std::string prefix = stored.substr(64, 8);
    // The file key is the one that seals the wrapped bytes to what is stored.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string file_key(32, '\0');
    int n = 0;
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, master.data(), u(wrap_nonce));
    // Only the CTR part of decryption runs, with no tag and no final step, to read the 32 file-key
    // bytes. Resealing them with the same nonce must reproduce all 48 stored bytes, tag included.
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(file_key.data()), &n, u(stored) + 16, 32);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(stored.substr(16, 48), gcm_seal(master.view(), wrap_nonce, file_key));

    std::size_t at = 72;
    const std::size_t chunks = size > kMiB ? 2 : 1;
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::string piece = plain.substr(i * kMiB, kMiB);
      // The chunk nonce is the 8-byte prefix followed by the index as 4 big-endian bytes. One char
      // holds the index here because there are at most two chunks.
      const std::string nonce = prefix + std::string("\0\0\0", 3) + static_cast<char>(i);
      // Associated data is 1 on the last chunk and 0 on the others, which is how a dropped or
      // appended chunk is detected.
      const unsigned char last = i + 1 == chunks ? 1 : 0;
      EXPECT_EQ(stored.substr(at, piece.size() + 16), gcm_seal(file_key, nonce, piece, last)) << i;
      if (size == 3) {
        EXPECT_EQ(stored.substr(at, 3), openssl_gcm_keystream_xor(dir.path(), file_key, nonce, piece));
      }
      at += piece.size() + 16;
    }
  }
}

TEST_F(SafeFileTest, RoundTripsAtChunkBorders) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{kMiB}, std::size_t{kMiB + 1}}) {
    const std::string plain = pattern(size);
    const std::string stored = seal(plain, master);
    EXPECT_EQ(stored.size(), safe_stored_size(size));
    // 100'003 does not divide the chunk size, so chunk borders fall inside pieces.
    for (std::size_t piece : {std::size_t{8192}, std::size_t{100'003}}) {
      EXPECT_EQ(open(stored, static_cast<std::int64_t>(stored.size()), master, piece), plain) << size;
    }
    // The same content sealed again has entirely different bytes.
    EXPECT_NE(seal(plain, master).substr(4, 100), stored.substr(4, 100));
  }
  // Bytes after the planned chunks are not read.
  const std::string stored = seal("abc", master);
  // The announced size excludes the tail and the opener stops once complete, so the four extra
  // bytes are never read.
  EXPECT_EQ(open(stored + "tail", static_cast<std::int64_t>(stored.size()), master), "abc");
}

TEST_F(SafeFileTest, AlteredFilesAreRefused) {
  const std::string plain = pattern(2 * kMiB + 5);  // chunks of 1 MiB, 1 MiB and 5 bytes
  const std::string stored = seal(plain, master);
  const std::size_t sealed = kSafeSealedChunk;
  const std::string header = stored.substr(0, 72);
  const std::string c0 = stored.substr(72, sealed), c1 = stored.substr(72 + sealed, sealed),
                    c2 = stored.substr(72 + 2 * sealed);
  std::string magic = stored, prefix = stored, body = stored;
  magic[0] = 'X';
  // Byte 70 lies in the nonce prefix. Every chunk nonce changes while the file key still unwraps,
  // so the result is Damaged and not WrongKey.
  prefix[70] ^= 1;
  body[72 + sealed + 10] ^= 1;
  const std::string other = seal(plain, key_of('o'));

  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t announced;
    SafeFileError error;
  };
  const auto size = [](const std::string& s) { return static_cast<std::int64_t>(s.size()); };
  // Reordered, dropped or extra chunks break the index or last-chunk byte and give Damaged. Data
  // ending before the announced size gives Incomplete. A bad magic or short header gives
  // NotSafeFile. Only a file key that fails to unwrap gives WrongKey.
  const std::vector<Case> cases = {
      {"chunks swapped", header + c1 + c0 + c2, size(stored), SafeFileError::Damaged},
      {"last chunk dropped", header + c0 + c1, size(stored) - size(c2), SafeFileError::Damaged},
      {"chunk appended", stored + c1, size(stored) + size(c1), SafeFileError::Damaged},
      {"announced size too small", stored, size(stored) - 1, SafeFileError::Damaged},
      {"cut at a chunk border", header + c0, size(stored), SafeFileError::Incomplete},
      {"cut inside a chunk", stored.substr(0, 500), size(stored), SafeFileError::Incomplete},
      {"announced size too large", stored, size(stored) + 1, SafeFileError::Incomplete},
      {"magic changed", magic, size(stored), SafeFileError::NotSafeFile},
      {"header short", stored.substr(0, 71), size(stored), SafeFileError::NotSafeFile},
      {"empty", "", size(stored), SafeFileError::NotSafeFile},
      {"prefix changed", prefix, size(stored), SafeFileError::Damaged},
      {"a byte changed", body, size(stored), SafeFileError::Damaged},
      {"another Safe's key", other, size(other), SafeFileError::WrongKey},
      {"no room for a chunk", stored, 72, SafeFileError::Damaged},
      {"negative size", stored, -1, SafeFileError::Damaged},
  };
  for (const Case& c : cases) {
    const auto opened = open(c.bytes, c.announced, master);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what;
  }
}

TEST_F(SafeFileTest, AFileThatEndsEarlyIsAReadFailure) {
  const auto path = dir.path() / "short";
  write_file(path, "abc");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t written = 0;
  const auto sealed = seal_file(master, fd, kMiB + 10, [&](std::string_view bytes) {
    written += bytes.size();
    return true;
  });
  ::close(fd);
  ASSERT_FALSE(sealed.has_value());
  // The file holds 3 bytes but kMiB+10 are promised. Only the 72-byte header reached the sink
  // before the first chunk's read failed, so no partial chunk is written.
  EXPECT_EQ(sealed.error().read_error, "failed to fill whole buffer");
  EXPECT_EQ(written, 72u);
}

}  // namespace
}  // namespace orvella::test
