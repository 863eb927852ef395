#include "platform/transient_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/file_lock.hpp"

namespace orvella {

namespace fs = std::filesystem;

namespace {

struct Listed {
  const TreeFolder* folder;
  std::string name;
  FileId file;
  fs::path record_path;
  int record;  // the holder's descriptor of the record, open until it unlists the file
};

struct Listing {
  std::mutex mutex;
  std::map<std::uint64_t, Listed> files;  // by key; guarded by mutex, as the three below
  std::uint64_t next_key = 1;
  bool ending = false;
  fs::path records;
};

Listing& listing() {
  static Listing* const list = new Listing();  // never destroyed: the process may end on any thread
  return *list;
}

std::error_code last_error() { return {errno, std::system_category()}; }

// Removes the record at `path` when it is still the one open on `record`.
void forget_record(const fs::path& path, int record) {
  struct stat held {}, named {};
  if (::fstat(record, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && FileId::of(held) == FileId::of(named)) {
    ::unlink(path.c_str());
  }
}

// The record file `name` in the records folder `dir` of a run that has ended: removes the
// file it names where the program left it, then the record. One that its run still holds
// stays, and so does whatever is not a record file.
void clear_record(int dir, const char* name) {
  const UniqueFd record(::openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!record || ::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (take_write_lock(record.get()) == WriteLock::Held) return;
  char text[PATH_MAX + NAME_MAX + 1];  // a folder's path, "/" and a name
  const ssize_t length = ::pread(record.get(), text, sizeof text, 0);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    const fs::path path(std::string(text, static_cast<std::size_t>(length)));
    if (path.is_absolute() && path.has_filename()) {
      if (const auto folder = TreeFolder::open(path.parent_path())) remove_left_over(*folder, path.filename().native());
    }
  }
  ::unlinkat(dir, name, 0);
}

}  // namespace

std::expected<TransientFile, std::error_code> TransientFile::record(const TreeFolder& folder, std::string name) {
  const auto place = folder.real_path();
  if (!place) return std::unexpected(place.error());
  Listing& list = listing();
  fs::path records;
  {
    std::lock_guard guard(list.mutex);
    if (list.ending) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    records = list.records;
  }
  if (::mkdir(records.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  std::string path = (records / "XXXXXX").native();
  UniqueFd record(::mkostemp(path.data(), O_CLOEXEC));
  if (!record) return std::unexpected(last_error());
  // Held from now on: a start of another copy of the program leaves it alone.
  (void)take_write_lock(record.get());
  TransientFile recorded(folder, std::move(name), std::move(record), path);
  // Written through before the file is made, so that a power cut cannot leave the file alone.
  if (!write_all(recorded.record_.get(), (*place / recorded.name_).native()) || ::fsync(recorded.record_.get()) != 0 ||
      !sync_folder(records)) {
    return std::unexpected(last_error());
  }
  return recorded;
}

std::expected<MadeTransientFile, std::error_code> TransientFile::create(const TreeFolder& folder, std::string name) {
  // What stands at the name already is never recorded, so no later start takes it for a leftover.
  if (const auto there = folder.status(name); there || there.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(there ? std::make_error_code(std::errc::file_exists) : there.error());
  }
  auto recorded = record(folder, name);
  if (!recorded) return std::unexpected(recorded.error());
  auto fd = folder.create_new(name);
  if (!fd) return std::unexpected(fd.error());
  // A file just made may have been taken over before its lock, by a download that found it
  // first; on a file system that keeps no locks it is taken all the same.
  const auto taken = std::make_error_code(std::errc::file_exists);
  if (take_write_lock(fd->get()) == WriteLock::Held) return std::unexpected(taken);
  if (const std::error_code held = recorded->hold(fd->get())) {
    (void)folder.remove_file(name);
    return std::unexpected(held);
  }
  // Taken over, and moved to its place, before the lock: that file is another's now.
  if (!folder.holds(name, recorded->file())) return std::unexpected(taken);
  return MadeTransientFile{std::move(*fd), std::move(*recorded)};
}

TransientFile::TransientFile(TransientFile&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      record_(std::move(other.record_)),
      record_path_(std::exchange(other.record_path_, fs::path())),
      key_(std::exchange(other.key_, 0)),
      lock_(std::move(other.lock_)),
      file_(other.file_) {}

TransientFile::~TransientFile() {
  if (record_path_.empty()) return;
  if (key_ != 0) {
    Listing& list = listing();
    std::lock_guard guard(list.mutex);
    list.files.erase(key_);
  }
  forget_record(record_path_, record_.get());
}

std::error_code TransientFile::hold(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!lock) return last_error();
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  if (list.ending) return std::make_error_code(std::errc::operation_canceled);
  file_ = FileId::of(st);
  lock_ = std::move(lock);
  key_ = list.next_key++;
  list.files.emplace(key_, Listed{folder_, name_, file_, record_path_, record_.get()});
  return {};
}

void keep_transient_records(const fs::path& folder) {
  if (const auto listed = list_folder(folder)) {
    for (const std::string& name : listed->names) clear_record(listed->folder.get(), name.c_str());
  }
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  list.records = folder;
}

void remove_transient_files() {
  Listing& list = listing();
  // Held while the files are removed: an owner unlisting its file waits, so its folder handle
  // stays open meanwhile. The process ends right after.
  std::lock_guard guard(list.mutex);
  list.ending = true;
  for (const auto& [key, listed] : list.files) {
    if (listed.folder->holds(listed.name, listed.file)) (void)listed.folder->remove_file(listed.name);
    forget_record(listed.record_path, listed.record);
  }
}

void allow_transient_files() {
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  list.ending = false;
}

}  // namespace orvella
