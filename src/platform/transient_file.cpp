#include "platform/transient_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/part_file_names.hpp"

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
  std::map<std::uint64_t, Listed> files;  // by key; guarded by mutex, as the two below
  std::uint64_t next_key = 1;
  fs::path records;
  // Set by the end without the mutex, which a removal waiting on a folder may hold; read under
  // it by whoever lists a file, so that no file is listed after the end took the list.
  std::atomic<bool> ending = false;
};

Listing& listing() {
  static Listing* const list = new Listing();  // never destroyed: the process may end on any thread
  return *list;
}

std::error_code last_error() { return {errno, std::system_category()}; }

// A record: what identifies the file (its device and inode, each as 16 hexadecimal digits, or
// 16 "-" until the file is held), a space between, a line end, then the file's full path. A
// record of an earlier version holds the path alone.
constexpr std::size_t kFieldSize = 16;
constexpr std::size_t kIdentitySize = 2 * kFieldSize + 2;
constexpr std::string_view kNoField = "----------------";

std::string identity_text(std::optional<FileId> file) {
  if (!file) return std::string(kNoField) + " " + std::string(kNoField) + "\n";
  char text[kIdentitySize + 1];
  std::snprintf(text, sizeof text, "%016llx %016llx\n", static_cast<unsigned long long>(file->device),
                static_cast<unsigned long long>(file->inode));
  return std::string(text, kIdentitySize);
}

std::optional<std::uint64_t> hexadecimal(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (failure != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

struct Record {
  std::string folder;  // relative to the file system's top: the path without its first "/"
  std::string name;
  std::optional<FileId> file;  // none when the run ended before it held the file, or wrote no identity
};

// The record's text read strictly: none when it holds a NUL, when its identity is not
// well-formed, when the path is not absolute, passes through "." or ".." or an empty
// component, or ends in a name not of a part file's form.
std::optional<Record> parse_record(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Record record;
  if (!text.starts_with('/')) {
    if (text.size() < kIdentitySize || text[kFieldSize] != ' ' || text[kIdentitySize - 1] != '\n') return std::nullopt;
    const std::string_view device = text.substr(0, kFieldSize), inode = text.substr(kFieldSize + 1, kFieldSize);
    if (device != kNoField || inode != kNoField) {
      const auto dev = hexadecimal(device), ino = hexadecimal(inode);
      if (!dev || !ino) return std::nullopt;
      record.file = FileId{static_cast<dev_t>(*dev), static_cast<ino_t>(*ino)};
    }
    text.remove_prefix(kIdentitySize);
  }
  if (!text.starts_with('/')) return std::nullopt;
  const std::size_t slash = text.rfind('/');
  record.name = std::string(text.substr(slash + 1));
  if (!is_transient_name(record.name)) return std::nullopt;
  std::string_view folder = text.substr(1, slash == 0 ? 0 : slash - 1);
  record.folder = std::string(folder);
  while (!folder.empty()) {
    const std::size_t end = folder.find('/');
    const std::string_view component = folder.substr(0, end);
    if (component.empty() || component == "." || component == "..") return std::nullopt;
    if (end == std::string_view::npos) break;
    folder.remove_prefix(end + 1);
  }
  return record;
}

enum class Cleared { Done, Stays };

// Removes the file a record names where it is still the one that run made. Stays when its
// place cannot be reached or fails to answer, or its removal failed.
Cleared clear_file(const Record& record) {
  const auto top = TreeRoot::open("/");
  if (!top) return Cleared::Stays;
  // The recorded path is the real one: a link on the way (a folder swapped for a link since) is
  // refused, not followed.
  const auto folder = top->folder(record.folder, false);
  if (!folder) return Cleared::Stays;
  const auto there = folder->status(record.name);
  if (!there) return there.error() == std::errc::no_such_file_or_directory ? Cleared::Done : Cleared::Stays;
  // Without what identifies the file, only what a run stopped between its record and its hold
  // can have left is taken: an empty file.
  const auto made = [&](const struct stat& st) {
    return record.file ? FileId::of(st) == *record.file : st.st_size == 0;
  };
  return remove_left_over(*folder, record.name, made) ? Cleared::Stays : Cleared::Done;
}

// Whether the file at `name` in `folder` is no longer `file`: nothing, or something else,
// stands there now. False when the folder does not answer.
bool file_gone(const TreeFolder& folder, const std::string& name, FileId file) {
  const auto now = folder.status(name);
  if (!now) return now.error() == std::errc::no_such_file_or_directory;
  return FileId::of(*now) != file;
}

// Removes the record at `path` when it is still the one open on `record`.
void forget_record(const fs::path& path, int record) {
  struct stat held {}, named {};
  if (::fstat(record, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && FileId::of(held) == FileId::of(named)) {
    ::unlink(path.c_str());
  }
}

// The record file `name` in the records folder `dir` of a run that has ended: removes the
// file it names where that run left it, then forgets the record, unless it stays (clear_file)
// and is younger than kRecordKept. One that its run still holds stays, and so does whatever
// is not a record file.
void clear_record(int dir, const char* name) {
  const UniqueFd record(::openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!record || ::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (take_write_lock(record.get()) == WriteLock::Held) return;
  char text[kIdentitySize + PATH_MAX + NAME_MAX + 1];  // an identity, a folder's path, "/" and a name
  const ssize_t length = ::pread(record.get(), text, sizeof text, 0);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    if (const auto parsed = parse_record(std::string_view(text, static_cast<std::size_t>(length)))) {
      const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
      if (clear_file(*parsed) == Cleared::Stays && std::chrono::system_clock::now() - written < kRecordKept) return;
    }
  }
  ::unlinkat(dir, name, 0);
}

// The clearing of the records left in one folder, shared by its threads: the last one to end
// makes the future ready.
struct Clearing {
  ListedFolder records;
  std::atomic<std::size_t> left;
  std::promise<void> done;

  explicit Clearing(ListedFolder listed) : records(std::move(listed)), left(records.names.size()) {}
  void clear(const std::string& name) {
    clear_record(records.folder.get(), name.c_str());
    if (left.fetch_sub(1) == 1) done.set_value();
  }
};

}  // namespace

bool is_transient_name(std::string_view name) {
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
  if (name.starts_with('.') && name.ends_with(kSafePartSuffix)) return name.size() > 1 + kSafePartSuffix.size();
  if (!name.starts_with(kBesidePartPrefix) || !name.ends_with(kBesidePartSuffix)) return false;
  const std::string_view numbers =
      name.substr(kBesidePartPrefix.size(), name.size() - kBesidePartPrefix.size() - kBesidePartSuffix.size());
  return !numbers.empty() && numbers.find_first_not_of("0123456789-") == std::string_view::npos;
}

std::expected<TransientFile, std::error_code> TransientFile::record(const TreeFolder& folder, std::string name) {
  if (!is_transient_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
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
  if (!write_all(recorded.record_.get(), identity_text(std::nullopt) + (*place / recorded.name_).native()) ||
      ::fsync(recorded.record_.get()) != 0 ||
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
  // A file never held is not this run's to remove: nothing of it is left to record.
  if (key_ == 0 || file_gone(*folder_, name_, file_)) forget_record(record_path_, record_.get());
}

std::error_code TransientFile::hold(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  UniqueFd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!lock) return last_error();
  // Written in place, in one block, and through to the disk before anything is written into
  // the file: a later start removes only this file.
  const std::string identity = identity_text(FileId::of(st));
  if (::pwrite(record_.get(), identity.data(), identity.size(), 0) != static_cast<ssize_t>(identity.size()) ||
      ::fdatasync(record_.get()) != 0) {
    return last_error();
  }
  Listing& list = listing();
  std::lock_guard guard(list.mutex);
  if (list.ending) return std::make_error_code(std::errc::operation_canceled);
  file_ = FileId::of(st);
  lock_ = std::move(lock);
  key_ = list.next_key++;
  list.files.emplace(key_, Listed{folder_, name_, file_, record_path_, record_.get()});
  return {};
}

std::shared_future<void> keep_transient_records(const fs::path& folder) {
  {
    Listing& list = listing();
    std::lock_guard guard(list.mutex);
    list.records = folder;
  }
  auto listed = list_folder(folder);
  if (!listed || listed->names.empty()) {
    static const std::shared_future<void> nothing = [] {
      std::promise<void> done;
      done.set_value();
      return done.get_future().share();
    }();
    return nothing;
  }
  // The records listed now are all of earlier runs: this one has made none yet. Each has a
  // thread of its own, so that one whose folder does not answer holds no other.
  auto clearing = std::make_shared<Clearing>(std::move(*listed));
  std::shared_future<void> done = clearing->done.get_future().share();
  for (const std::string& name : clearing->records.names) {
    try {
      std::thread([clearing, &name] { clearing->clear(name); }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: this record stays for a later start.
      if (clearing->left.fetch_sub(1) == 1) clearing->done.set_value();
    }
  }
  return done;
}

void remove_transient_files() {
  listing().ending = true;
  auto removed = std::make_shared<std::promise<void>>();
  const std::future<void> ended = removed->get_future();
  // Holds the mutex while the files are removed: an owner unlisting its file waits, so its
  // folder handle stays open meanwhile. The process ends right after, whether or not every
  // folder answered.
  const auto remove = [removed] {
    Listing& list = listing();
    std::lock_guard guard(list.mutex);
    for (const auto& [key, listed] : list.files) {
      if (listed.folder->holds(listed.name, listed.file)) (void)listed.folder->remove_file(listed.name);
      if (file_gone(*listed.folder, listed.name, listed.file)) forget_record(listed.record_path, listed.record);
    }
    removed->set_value();
  };
  try {
    std::thread(remove).detach();
  } catch (const std::system_error&) {
    remove();
  }
  (void)ended.wait_for(kEndWait);
}

void allow_transient_files() { listing().ending = false; }

}  // namespace orvella
