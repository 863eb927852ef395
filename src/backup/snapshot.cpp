#include "backup/snapshot.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

#include "backup/source_walk.hpp"
#include "platform/file_lock.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

std::unexpected<SnapshotFailure> os_failure(int error) {
  return std::unexpected(SnapshotFailure{false, std::system_category().message(error)});
}

// SHA-256 fed piece by piece.
class Digest {
 public:
  Digest() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  void update(const unsigned char* bytes, std::size_t length) { EVP_DigestUpdate(context_.get(), bytes, length); }
  // 64 lower-case hexadecimal characters.
  std::string hex() {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

bool write_all(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<Snapshot, SnapshotFailure> make_snapshot(const std::filesystem::path& file,
                                                       const std::filesystem::path& snapshot) {
  const UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return os_failure(errno);
  if (!take_shared_lock(in.get())) return std::unexpected(SnapshotFailure{true, {}});

  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_failure(errno);
  Snapshot out{.size = static_cast<std::int64_t>(st.st_size), .mtime = mtime_nanoseconds(st), .sha256 = {}};

  const UniqueFd copy(::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!copy) return os_failure(errno);

  Digest digest;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.get(), kCopyBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    digest.update(buffer.get(), static_cast<std::size_t>(n));
    if (!write_all(copy.get(), buffer.get(), static_cast<std::size_t>(n))) return os_failure(errno);
  }
  out.sha256 = digest.hex();
  return out;
}

}  // namespace orvella
