/*
 * Seals and opens Safe files chunk by chunk with AES-256-GCM. seal_file draws a file key and
 * writes the 72-byte header: magic, wrap nonce, 48-byte sealed file key and 8-byte prefix. It then
 * seals each chunk with a nonce built from the prefix and the chunk index, setting the one byte of
 * associated data to 1 only on the last chunk. SafeFileOpener runs the reverse as a state machine
 * driven by feed. It gathers the header and opens the file key, then for each planned chunk calls
 * open_begin, streams ciphertext through open_update, collects the tag and calls finish_chunk.
 */
#include "vault/safe_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvella {

namespace {

constexpr std::size_t kPrefixBytes = 8;
constexpr std::string_view kFileEndedEarly = "failed to fill whole buffer";

// The chunk nonce: the 8-byte prefix, then the index as 32 bits, big-endian.
std::string chunk_nonce(std::string_view prefix, std::uint64_t index) {
  std::string nonce(prefix);
  // Index 5 with prefix P gives P followed by 00 00 00 05, 12 bytes in all.
  for (int shift = 24; shift >= 0; shift -= 8) nonce += static_cast<char>((index >> shift) & 0xFF);
  return nonce;
}

// The last chunk is sealed with 1 and every other chunk with 0. A file cut at a chunk boundary
// therefore fails, because its new last chunk was sealed with 0.
unsigned char chunk_aad(bool last) { return last ? 0x01 : 0x00; }

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Reads exactly `length` bytes from the file's position.
std::expected<void, std::string> read_exact(int fd, char* out, std::size_t length) {
  while (length > 0) {
    // read may return fewer bytes than asked. The loop advances until length is met and retries on
    // EINTR.
    const ssize_t n = ::read(fd, out, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::system_category().message(errno));
    }
    if (n == 0) return std::unexpected(std::string(kFileEndedEarly));
    out += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// An empty file still has one chunk, sealed with no plaintext.
std::uint64_t safe_chunk_count(std::uint64_t size) { return std::max<std::uint64_t>(1, ceil_div(size, SAFE_CHUNK_SIZE)); }

// For example, 2 MiB + 1 byte is 3 chunks, so 2 097 153 + 48 + 72 = 2 097 273.
std::uint64_t safe_stored_size(std::uint64_t size) { return size + kTagBytes * safe_chunk_count(size) + kSafeHeaderBytes; }

// This is the inverse of safe_stored_size. It drops the header, then 16 bytes per sealed chunk of
// 1 048 592. For example, 2 097 273 gives h = 2 097 201, which is 3 chunks, so 2 097 153. Negative
// sizes count as 0.
std::uint64_t safe_plain_size(std::int64_t stored) {
  const std::uint64_t t = static_cast<std::uint64_t>(std::max<std::int64_t>(stored, 0));
  const std::uint64_t h = t > kSafeHeaderBytes ? t - kSafeHeaderBytes : 0;
  const std::uint64_t tags = kTagBytes * std::max<std::uint64_t>(ceil_div(h, kSafeSealedChunk), 1);
  return h > tags ? h - tags : 0;
}

std::expected<void, SealStopped> seal_file(const KeyBytes& master, int fd, std::uint64_t size, const ByteSink& sink) {
  // Drawn in this order: file key, key-wrap nonce, chunk nonce prefix.
  const KeyBytes file_key = random_key();
  const std::string wrap_nonce = random_text(kNonceBytes);
  const std::string prefix = random_text(kPrefixBytes);

  std::string header(kSafeMagic);
  header += wrap_nonce;
  // The file key is sealed with no associated data: 32 bytes plus a 16-byte tag make 48, which
  // brings the header to 72.
  header += AeadKey(master).seal(wrap_nonce, file_key.view());
  header += prefix;
  if (!sink(header)) return std::unexpected(SealStopped{});

  AeadKey key(file_key);
  // One buffer: each chunk is read into it and sealed in place, its tag after it.
  std::string buffer(static_cast<std::size_t>(std::min(size, SAFE_CHUNK_SIZE)) + kTagBytes, '\0');
  const std::uint64_t chunks = safe_chunk_count(size);
  std::uint64_t remaining = size;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const auto length = static_cast<std::size_t>(std::min(remaining, SAFE_CHUNK_SIZE));
    if (auto read = read_exact(fd, buffer.data(), length); !read) {
      return std::unexpected(SealStopped{std::move(read.error())});
    }
    const bool last = i + 1 == chunks;
    // Sealing in place works because GCM ciphertext has the plaintext's length. The tag lands
    // right after the ciphertext.
    key.seal(chunk_nonce(prefix, i), {buffer.data(), length}, chunk_aad(last), buffer.data());
    if (!sink({buffer.data(), length + kTagBytes})) return std::unexpected(SealStopped{});
    remaining -= length;
  }
  return {};
}

SafeFileOpener::SafeFileOpener(const KeyBytes& master, std::int64_t stored_size) : master_(master) {
  // Negative sizes count as 0. remaining_ then plans the chunks exactly as safe_plain_size does.
  const std::uint64_t t = static_cast<std::uint64_t>(std::max<std::int64_t>(stored_size, 0));
  remaining_ = t > kSafeHeaderBytes ? t - kSafeHeaderBytes : 0;
  // Every Safe file holds at least its last chunk, so a size too small for one still plans
  // one: it can never open, and an empty file is never saved unverified.
  chunks_ = std::max<std::uint64_t>(1, ceil_div(remaining_, kSafeSealedChunk));
  header_.reserve(kSafeHeaderBytes);
}

SafeFileOpener::~SafeFileOpener() { wipe_text(plain_); }

std::expected<void, SafeFileError> SafeFileOpener::feed(std::string_view bytes, const ByteSink& plain) {
  const auto fail = [&](SafeFileError error) -> std::expected<void, SafeFileError> {
    failed_ = true;
    return std::unexpected(error);
  };
  // A failed opener stays failed: later feeds report Stopped and touch nothing.
  if (failed_) return fail(SafeFileError::Stopped);
  while (!complete()) {
    if (!file_key_) {
      // Only up to 72 header bytes are taken, and the rest of this feed goes on to the chunks.
      const std::size_t take = std::min(kSafeHeaderBytes - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < kSafeHeaderBytes) break;
      if (auto opened = open_header(); !opened) return fail(opened.error());
      continue;
    }
    // A chunk planned with no bytes (a stored size too small) ends at once.
    if (taken_ == chunk_length_) {
      if (auto opened = finish_chunk(plain); !opened) return fail(opened.error());
      continue;
    }
    if (bytes.empty()) break;
    // Ciphertext is decrypted straight into the chunk's plaintext; the last 16 bytes are the tag.
    const std::uint64_t cipher_length = chunk_length_ > kTagBytes ? chunk_length_ - kTagBytes : 0;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_length_ - taken_, bytes.size()));
    // Splits the piece at the ciphertext/tag boundary. With a full chunk, taken_ = 1 048 570 and
    // 20 bytes arriving, take is 20 and cipher is min(6, 20) = 6. So 6 bytes are decrypted and 14
    // go to tag_.
    const auto cipher = static_cast<std::size_t>(std::min<std::uint64_t>(taken_ < cipher_length ? cipher_length - taken_ : 0, take));
    // Plaintext lands at the same offset within the chunk as its ciphertext.
    file_key_->open_update(bytes.substr(0, cipher), plain_.data() + taken_);
    tag_.append(bytes.substr(cipher, take - cipher));
    taken_ += take;
    bytes.remove_prefix(take);
  }
  return {};
}

std::expected<void, SafeFileError> SafeFileOpener::open_header() {
  const std::string_view header = header_;
  if (!header.starts_with(kSafeMagic)) return std::unexpected(SafeFileError::NotSafeFile);
  // The offsets follow the header layout: nonce at 4..16, sealed file key at 16..64 and prefix at
  // 64..72.
  auto file_key = AeadKey(master_).open(header.substr(4, kNonceBytes), header.substr(16, kKeyBytes + kTagBytes));
  if (!file_key) return std::unexpected(SafeFileError::WrongKey);
  // A successful open of 48 sealed bytes yields exactly 32, so from gives a key.
  file_key_ = std::make_unique<AeadKey>(*KeyBytes::from(*file_key));
  wipe_text(*file_key);
  prefix_ = header.substr(64, kPrefixBytes);
  // Sized once for the largest chunk. Each chunk overwrites it from offset 0.
  plain_.resize(static_cast<std::size_t>(std::min(remaining_, SAFE_CHUNK_SIZE)));
  start_chunk();
  return {};
}

void SafeFileOpener::start_chunk() {
  if (complete()) return;
  // Every chunk but the last is a full sealed chunk, and the last takes what remains.
  chunk_length_ = std::min(remaining_, kSafeSealedChunk);
  taken_ = 0;
  tag_.clear();
  // The flag follows the plan, so a stored size that plans a different last chunk makes that
  // chunk's tag fail.
  file_key_->open_begin(chunk_nonce(prefix_, next_chunk_), chunk_aad(next_chunk_ + 1 == chunks_));
}

std::expected<void, SafeFileError> SafeFileOpener::finish_chunk(const ByteSink& plain) {
  // Plaintext is passed on only after the tag checks, so the sink never sees unauthenticated
  // bytes.
  if (!file_key_->open_finish(tag_)) return std::unexpected(SafeFileError::Damaged);
  remaining_ -= chunk_length_;
  ++next_chunk_;
  // This is reached only after a 16-byte tag checked, so chunk_length_ is at least 16 here.
  if (!plain(std::string_view(plain_).substr(0, static_cast<std::size_t>(chunk_length_ - kTagBytes)))) {
    return std::unexpected(SafeFileError::Stopped);
  }
  start_chunk();
  return {};
}

bool SafeFileOpener::complete() const { return next_chunk_ == chunks_; }

std::optional<SafeFileError> SafeFileOpener::end_of_stream() const {
  // No file key means the header never arrived whole.
  if (!file_key_) return SafeFileError::NotSafeFile;
  if (!complete()) return SafeFileError::Incomplete;
  return std::nullopt;
}

}  // namespace orvella
