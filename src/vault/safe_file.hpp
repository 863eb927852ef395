// The Safe file format: a 72-byte header ("ORV1", the file key sealed under the master key,
// the chunk nonce prefix) followed by AES-256-GCM chunks of 1 MiB of plaintext each, the last
// one marked. Sealing reads a file chunk by chunk; opening takes the stored bytes as they
// arrive. Neither holds more than one chunk. Used by the Safe's upload and download.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vault/crypto.hpp"

namespace orvella {

inline constexpr std::uint64_t SAFE_CHUNK_SIZE = 1'048'576;
inline constexpr std::uint64_t kSafeSealedChunk = SAFE_CHUNK_SIZE + kTagBytes;
inline constexpr std::uint64_t kSafeHeaderBytes = 72;
inline constexpr std::string_view kSafeMagic = "ORV1";

// Chunks of a file of `size` plaintext bytes: at least one, also for an empty file.
std::uint64_t safe_chunk_count(std::uint64_t size);
// Bytes stored for a file of `size` plaintext bytes: size + 16 per chunk + 72.
std::uint64_t safe_stored_size(std::uint64_t size);
// The plaintext size shown for a stored size (0 for anything too small to hold data).
std::uint64_t safe_plain_size(std::int64_t stored);

// Receives produced bytes; false stops the work.
using ByteSink = std::function<bool(std::string_view bytes)>;

// Why sealing stopped: the sink refused bytes (none), or the file could not be read to the
// end (the system's text, or "failed to fill whole buffer" for a file that ended early).
struct SealStopped {
  std::optional<std::string> read_error;
};

// Seals the file open on `fd` (read from its current position) as a Safe file of `size`
// plaintext bytes, under a new random file key, into `sink`: exactly safe_stored_size(size)
// bytes unless it stops.
std::expected<void, SealStopped> seal_file(const KeyBytes& master, int fd, std::uint64_t size, const ByteSink& sink);

enum class SafeFileError {
  NotSafeFile,  // header short or without the magic
  WrongKey,     // the file key does not open under this master key
  Damaged,      // a chunk does not open
  Incomplete,   // the stored bytes ended before the last planned chunk
  Stopped,      // the plaintext sink refused bytes
};

// Opens a Safe file as its stored bytes arrive. The chunks are planned from the stored size
// the listing reported; bytes after the last planned chunk are ignored.
class SafeFileOpener {
 public:
  SafeFileOpener(const KeyBytes& master, std::int64_t stored_size);
  ~SafeFileOpener();
  SafeFileOpener(const SafeFileOpener&) = delete;
  SafeFileOpener& operator=(const SafeFileOpener&) = delete;

  // Takes the next stored bytes; the plaintext of every chunk that opens goes to `plain`.
  // After a failure nothing more is taken.
  std::expected<void, SafeFileError> feed(std::string_view bytes, const ByteSink& plain);
  // Every planned chunk was opened.
  bool complete() const;
  // The failure of a stream that ends now: NotSafeFile before a whole header, Incomplete
  // before the last chunk, none when complete.
  std::optional<SafeFileError> end_of_stream() const;

 private:
  std::expected<void, SafeFileError> open_header();
  void start_chunk();
  std::expected<void, SafeFileError> finish_chunk(const ByteSink& plain);

  KeyBytes master_;
  std::string header_;                 // the header's bytes until all 72 are there
  std::unique_ptr<AeadKey> file_key_;  // set once the header opened
  std::string prefix_;
  std::uint64_t remaining_;  // planned stored bytes after the header not yet taken
  std::uint64_t chunks_;     // planned chunks
  std::uint64_t next_chunk_ = 0;
  // The chunk being opened: its planned stored length, the bytes taken of it, its
  // plaintext as it is decrypted (not authentic until the tag checks) and its tag.
  std::uint64_t chunk_length_ = 0;
  std::uint64_t taken_ = 0;
  std::string plain_;
  std::string tag_;
  bool failed_ = false;
};

}  // namespace orvella
