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
  for (int shift = 24; shift >= 0; shift -= 8) nonce += static_cast<char>((index >> shift) & 0xFF);
  return nonce;
}

unsigned char chunk_aad(bool last) { return last ? 0x01 : 0x00; }

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Reads exactly `length` bytes from the file's position.
std::expected<void, std::string> read_exact(int fd, char* out, std::size_t length) {
  while (length > 0) {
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

std::uint64_t safe_chunk_count(std::uint64_t size) { return std::max<std::uint64_t>(1, ceil_div(size, SAFE_CHUNK_SIZE)); }

std::uint64_t safe_stored_size(std::uint64_t size) { return size + kTagBytes * safe_chunk_count(size) + kSafeHeaderBytes; }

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
    key.seal(chunk_nonce(prefix, i), {buffer.data(), length}, chunk_aad(last), buffer.data());
    if (!sink({buffer.data(), length + kTagBytes})) return std::unexpected(SealStopped{});
    remaining -= length;
  }
  return {};
}

SafeFileOpener::SafeFileOpener(const KeyBytes& master, std::int64_t stored_size) : master_(master) {
  const std::uint64_t t = static_cast<std::uint64_t>(std::max<std::int64_t>(stored_size, 0));
  remaining_ = t > kSafeHeaderBytes ? t - kSafeHeaderBytes : 0;
  // Every Safe file holds at least its last chunk, so a size too small for one still plans
  // one: it can never open, and an empty file is never saved unverified.
  chunks_ = std::max<std::uint64_t>(1, ceil_div(remaining_, kSafeSealedChunk));
  pending_.reserve(kSafeHeaderBytes);
}

SafeFileOpener::~SafeFileOpener() { wipe_text(pending_); }

std::expected<void, SafeFileError> SafeFileOpener::feed(std::string_view bytes, const ByteSink& plain) {
  const auto fail = [&](SafeFileError error) -> std::expected<void, SafeFileError> {
    failed_ = true;
    return std::unexpected(error);
  };
  if (failed_) return fail(SafeFileError::Stopped);
  while (!bytes.empty() && !complete()) {
    const std::size_t want = file_key_ ? static_cast<std::size_t>(std::min(remaining_, kSafeSealedChunk))
                                       : static_cast<std::size_t>(kSafeHeaderBytes);
    const std::size_t take = std::min(want - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < want) break;
    auto opened = file_key_ ? open_chunk(plain) : open_header();
    if (!opened) return fail(opened.error());
  }
  // A last chunk planned with no bytes at all (a stored size too small) is opened at once.
  if (file_key_ && !complete() && remaining_ == 0) {
    if (auto opened = open_chunk(plain); !opened) return fail(opened.error());
  }
  return {};
}

std::expected<void, SafeFileError> SafeFileOpener::open_header() {
  const std::string_view header = pending_;
  if (!header.starts_with(kSafeMagic)) return std::unexpected(SafeFileError::NotSafeFile);
  auto file_key = AeadKey(master_).open(header.substr(4, kNonceBytes), header.substr(16, kKeyBytes + kTagBytes));
  if (!file_key) return std::unexpected(SafeFileError::WrongKey);
  file_key_ = std::make_unique<AeadKey>(*KeyBytes::from(*file_key));
  wipe_text(*file_key);
  prefix_ = header.substr(64, kPrefixBytes);
  pending_.clear();
  pending_.reserve(static_cast<std::size_t>(std::min(remaining_, kSafeSealedChunk)));
  return {};
}

std::expected<void, SafeFileError> SafeFileOpener::open_chunk(const ByteSink& plain) {
  const bool last = next_chunk_ + 1 == chunks_;
  if (pending_.size() < kTagBytes) return std::unexpected(SafeFileError::Damaged);
  const std::size_t length = pending_.size() - kTagBytes;
  // Opened in place: the plaintext replaces the ciphertext at the front of the buffer.
  if (!file_key_->open(chunk_nonce(prefix_, next_chunk_), pending_, chunk_aad(last), pending_.data())) {
    return std::unexpected(SafeFileError::Damaged);
  }
  remaining_ -= pending_.size();
  ++next_chunk_;
  const bool accepted = plain(std::string_view(pending_).substr(0, length));
  pending_.clear();
  if (!accepted) return std::unexpected(SafeFileError::Stopped);
  return {};
}

bool SafeFileOpener::complete() const { return next_chunk_ == chunks_; }

std::optional<SafeFileError> SafeFileOpener::end_of_stream() const {
  if (!file_key_) return SafeFileError::NotSafeFile;
  if (!complete()) return SafeFileError::Incomplete;
  return std::nullopt;
}

}  // namespace orvella
