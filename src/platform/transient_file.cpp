#include "platform/transient_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace orvella {

namespace {

struct Listed {
  const TreeFolder* folder;
  std::string name;
  FileId file;
};

struct Listing {
  std::mutex mutex;
  std::map<std::uint64_t, Listed> files;  // by key; guarded by mutex, as the two below
  std::uint64_t next_key = 1;
  bool ending = false;
};

Listing& listing() {
  static Listing* const list = new Listing();  // never destroyed: the process may end on any thread
  return *list;
}

}  // namespace

std::expected<TransientFile, std::error_code> TransientFile::hold(const TreeFolder& folder, std::string name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!lock) return std::unexpected(std::error_code(errno, std::system_category()));
  const FileId file = FileId::of(st);
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  if (list.ending) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  const std::uint64_t key = list.next_key++;
  list.files.emplace(key, Listed{&folder, std::move(name), file});
  return TransientFile(key, std::move(lock), file);
}

TransientFile::TransientFile(TransientFile&& other) noexcept
    : key_(std::exchange(other.key_, 0)), lock_(std::move(other.lock_)), file_(other.file_) {}

TransientFile::~TransientFile() {
  if (key_ == 0) return;
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  list.files.erase(key_);
}

void remove_transient_files() {
  Listing& list = listing();
  // Held while the files are removed: an owner unlisting its file waits, so its folder handle
  // stays open meanwhile. The process ends right after.
  std::lock_guard guard(list.mutex);
  list.ending = true;
  for (const auto& [key, listed] : list.files) {
    if (listed.folder->holds(listed.name, listed.file)) (void)listed.folder->remove_file(listed.name);
  }
}

void allow_transient_files() {
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  list.ending = false;
}

}  // namespace orvella
