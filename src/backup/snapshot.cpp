#include "backup/snapshot.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "engine/local_scan.hpp"
#include "platform/file_lock.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

std::unexpected<SnapshotFailure> os_failure(int error) {
  return std::unexpected(SnapshotFailure{false, std::system_category().message(error)});
}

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

// A new, empty copy that vanishes when it is closed: in memory for a file that fits in one
// copy buffer (a copy in the file system would cost more than the copy itself, and a first
// backup copies thousands of small files), else in the snapshot file, whose name is removed
// at once.
UniqueFd open_copy(std::int64_t size, const std::filesystem::path& snapshot) {
  if (size >= 0 && static_cast<std::uint64_t>(size) <= kCopyBuffer) return UniqueFd(memfd_create("snapshot", MFD_CLOEXEC));
  UniqueFd copy(::open(snapshot.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (copy && ::unlink(snapshot.c_str()) != 0) return UniqueFd();
  return copy;
}

}  // namespace

std::expected<Snapshot, SnapshotFailure> make_snapshot(const TreeRoot& root, std::string_view local,
                                                       const std::filesystem::path& snapshot) {
  const auto opened = root.open_read(local);
  if (!opened) return std::unexpected(SnapshotFailure{false, opened.error().message()});
  const UniqueFd& in = *opened;
  if (!take_shared_lock(in.get())) return std::unexpected(SnapshotFailure{true, {}});

  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_failure(errno);
  Snapshot out{.size = static_cast<std::int64_t>(st.st_size), .mtime = local_item(st).mtime, .sha256 = {}, .copy = {}};

  out.copy = open_copy(out.size, snapshot);
  const UniqueFd& copy = out.copy;
  if (!copy) return os_failure(errno);

  Sha256 digest;
  // One buffer per thread, kept: a run copies thousands of files, most of them small.
  thread_local const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.get(), kCopyBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    digest.update({reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(n)});
    if (!write_all(copy.get(), buffer.get(), static_cast<std::size_t>(n))) return os_failure(errno);
  }
  out.sha256 = digest.hex();
  return out;
}

}  // namespace orvella
