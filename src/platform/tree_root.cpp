#include "platform/tree_root.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/file_lock.hpp"
#include "platform/trash.hpp"
#include "platform/volume_folders.hpp"

namespace orvella {

namespace {

class TreeErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tree"; }
  std::string message(int value) const override {
    // These reach the page after a file's name (a Safe upload, a backup's message), so they
    // are in the program's language.
    switch (static_cast<TreeError>(value)) {
      case TreeError::LinkInPath: return "Путь проходит через символическую ссылку";
      case TreeError::NotRegularFile: return "Это не обычный файл";
    }
    return "Неизвестная ошибка";
  }
};

std::error_code os_error(int error) { return {error, std::system_category()}; }
std::error_code last_error() { return os_error(errno); }

bool valid_component(std::string_view name) { return !name.empty() && name != "." && name != ".."; }
// A name directly inside a folder, and one the system reads whole.
bool valid_name(std::string_view name) {
  return valid_component(name) && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A relative path of one or more valid components joined by "/", none holding NUL.
bool valid_relative(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  while (true) {
    const std::size_t slash = relative.find('/');
    if (!valid_component(relative.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

// The folder at `relative` below `root` opened in one call that refuses links and any way out
// of `root`, just as the walk one component at a time does; none when it cannot be opened so
// (missing, a link on the way, or a system without the call), which the walk then tells apart.
UniqueFd open_beneath(int root, std::string_view relative, int flags) {
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return {};
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  const long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno == ENOSYS) unsupported.store(true, std::memory_order_relaxed);
  return {};
}

// Why opening `name` in `dir` failed: a link there is LinkInPath (O_NOFOLLOW reports it as
// ELOOP, or as ENOTDIR where a folder was asked for), anything else the system's error.
std::error_code failure_at(int dir, const std::string& name, int error) {
  if (error == ELOOP || error == ENOTDIR) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return TreeError::LinkInPath;
  }
  return os_error(error);
}

// Clears O_NONBLOCK, set only so that opening a pipe cannot block.
bool make_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The opened item must be a regular file: then it is made blocking again.
std::expected<UniqueFd, std::error_code> regular_only(UniqueFd fd) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(make_error_code(TreeError::NotRegularFile));
  if (!make_blocking(fd.get())) return std::unexpected(last_error());
  return fd;
}

// Whether a failed call only says that the file system does not offer it: an unknown rename
// flag is EINVAL (FUSE file systems, whose daemons know no RENAME_NOREPLACE), and some answer
// ENOSYS or EOPNOTSUPP.
bool not_offered(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// The second half of a rename made as a hard link at the new name, which refuses an existing
// target as RENAME_NOREPLACE does: the old name goes, or the new one when it cannot.
std::error_code unlink_linked(int from_dir, const char* from, int to_dir, const char* to) {
  if (unlinkat(from_dir, from, 0) == 0) return {};
  const int failure = errno;
  unlinkat(to_dir, to, 0);
  return os_error(failure);
}

// The rename of a file system that offers neither: made only while nothing stands at `to` (a
// link there counts, and is not followed). What appears there between the look and the move
// is replaced: such a file system leaves no way to close that window.
std::error_code rename_if_free(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat st {};
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return os_error(EEXIST);
  if (errno != ENOENT) return last_error();
  return renameat(from_dir, from, to_dir, to) == 0 ? std::error_code() : last_error();
}

}  // namespace

const std::error_category& tree_error_category() {
  static const TreeErrorCategory category;
  return category;
}

std::expected<UniqueFd, std::error_code> open_regular_file(int dir, const char* name) {
  UniqueFd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(errno == ELOOP ? make_error_code(TreeError::LinkInPath) : last_error());
  return regular_only(std::move(fd));
}

std::expected<UniqueFd, std::error_code> open_chosen_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return regular_only(std::move(fd));
}

bool own_file_with_one_name(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_uid == geteuid() && st.st_nlink == 1;
}

std::error_code remove_left_over(const TreeFolder& folder, std::string_view name,
                                 const std::function<bool(const struct stat&)>& made) {
  const auto file = folder.open_read(name);
  if (!file || !own_file_with_one_name(file->get())) return {};
  if (!take_shared_lock(file->get())) return {};  // its writer holds it
  struct stat opened {};
  if (fstat(file->get(), &opened) != 0 || (made && !made(opened)) || !folder.holds(name, FileId::of(opened))) return {};
  return folder.remove_file(name);
}

std::optional<ListedFolder> list_folder(const std::filesystem::path& path) {
  UniqueFd listed(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return std::nullopt;
  ListedFolder folder{UniqueFd(fcntl(listed.get(), F_DUPFD_CLOEXEC, 0)), {}};
  DIR* dir = fdopendir(listed.get());
  if (!folder.folder || dir == nullptr) return std::nullopt;
  (void)listed.release();
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") folder.names.emplace_back(name);
  }
  closedir(dir);
  return folder;
}

bool sync_folder(const std::filesystem::path& path) {
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && fsync(dir.get()) == 0;
}

std::expected<TreeFolder, std::error_code> TreeFolder::open(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return TreeFolder(std::move(fd));
}

std::expected<UniqueFd, std::error_code> TreeFolder::open_read(std::string_view name) const {
  if (!valid_name(name)) return std::unexpected(os_error(EINVAL));
  return open_regular_file(fd_.get(), std::string(name).c_str());
}

std::expected<UniqueFd, std::error_code> TreeFolder::create_file(std::string_view name) const {
  if (!valid_name(name)) return std::unexpected(os_error(EINVAL));
  // Non-blocking, so that a pipe planted at the name cannot hold the open.
  UniqueFd fd(openat(fd_.get(), std::string(name).c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(errno == ELOOP ? make_error_code(TreeError::LinkInPath) : last_error());
  return regular_only(std::move(fd));
}

std::expected<UniqueFd, std::error_code> TreeFolder::create_new(std::string_view name) const {
  if (!valid_name(name)) return std::unexpected(os_error(EINVAL));
  UniqueFd fd(openat(fd_.get(), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::expected<UniqueFd, std::error_code> TreeFolder::open_write(std::string_view name) const {
  // Looked at first, so that no device or pipe is ever opened; then opened without following a
  // link, and taken only when it is still the item looked at.
  const auto seen = status(name);
  if (!seen) return std::unexpected(seen.error());
  if (S_ISLNK(seen->st_mode)) return std::unexpected(make_error_code(TreeError::LinkInPath));
  if (S_ISDIR(seen->st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(seen->st_mode)) return std::unexpected(make_error_code(TreeError::NotRegularFile));
  UniqueFd fd(openat(fd_.get(), std::string(name).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(errno == ELOOP ? make_error_code(TreeError::LinkInPath) : last_error());
  struct stat opened {};
  if (fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
  if (opened.st_dev != seen->st_dev || opened.st_ino != seen->st_ino) return std::unexpected(os_error(EAGAIN));
  return regular_only(std::move(fd));
}

std::expected<struct stat, std::error_code> TreeFolder::status(std::string_view name) const {
  if (!valid_name(name)) return std::unexpected(os_error(EINVAL));
  struct stat st {};
  if (fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  return st;
}

std::error_code TreeFolder::rename(std::string_view from, const TreeFolder& target, std::string_view to,
                                   Replace replace) const {
  if (!valid_name(from) || !valid_name(to)) return os_error(EINVAL);
  const std::string from_name(from), to_name(to);
  const int from_dir = fd_.get(), to_dir = target.fd_.get();
  if (replace == Replace::Yes) {
    return renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) == 0 ? std::error_code() : last_error();
  }
  if (renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!not_offered(errno)) return last_error();
  if (linkat(from_dir, from_name.c_str(), to_dir, to_name.c_str(), 0) == 0) {
    return unlink_linked(from_dir, from_name.c_str(), to_dir, to_name.c_str());
  }
  // EPERM: a folder, which has no hard links, or a file system without them (exFAT, FAT, most
  // FUSE file systems).
  if (!not_offered(errno) && errno != EPERM) return last_error();
  return rename_if_free(from_dir, from_name.c_str(), to_dir, to_name.c_str());
}

std::error_code TreeFolder::remove_file(std::string_view name) const {
  if (!valid_name(name)) return os_error(EINVAL);
  return unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0 ? std::error_code() : last_error();
}

bool TreeFolder::holds(std::string_view name, FileId file) const {
  const auto now = status(name);
  return now && FileId::of(*now) == file;
}

bool TreeFolder::same_mount(const TreeFolder& other) const {
  const auto here = mount_place(fd_.get(), "", AT_EMPTY_PATH);
  const auto there = mount_place(other.fd_.get(), "", AT_EMPTY_PATH);
  return here && there && here->mount && there->mount && !on_other_mounts(*here, *there);
}

std::expected<std::filesystem::path, std::error_code> TreeFolder::real_path() const { return path_of(fd_.get()); }

std::expected<TreeRoot, std::error_code> TreeRoot::open(const std::filesystem::path& root) {
  auto folder = TreeFolder::open(root);
  if (!folder) return std::unexpected(folder.error());
  return TreeRoot(std::move(folder->fd_), root);
}

std::expected<UniqueFd, std::error_code> TreeRoot::walk(std::string_view relative, bool create,
                                                        int last_flags) const {
  UniqueFd current;
  const auto at = [&] { return current ? current.get() : fd_.get(); };
  if (relative.empty()) {
    UniqueFd self(openat(fd_.get(), ".", last_flags | O_DIRECTORY | O_CLOEXEC));
    if (!self) return std::unexpected(last_error());
    return self;
  }
  // Checked whole first, so that a bad path makes no folder on its way.
  if (!valid_relative(relative)) return std::unexpected(os_error(EINVAL));
  // Most folders exist: one call opens them. What it refuses is walked a component at a time,
  // which makes missing folders and names the reason of a failure.
  if (UniqueFd direct = open_beneath(fd_.get(), relative, last_flags)) return direct;
  while (true) {
    const std::size_t slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    const int flags = (last ? last_flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(openat(at(), name.c_str(), flags));
    if (!next && errno == ENOENT && create) {
      if (mkdirat(at(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
      next = UniqueFd(openat(at(), name.c_str(), flags));
    }
    if (!next) return std::unexpected(failure_at(at(), name, errno));
    current = std::move(next);
    if (last) return current;
    relative.remove_prefix(slash + 1);
  }
}

std::expected<std::pair<TreeFolder, std::string_view>, std::error_code> TreeRoot::parent_of(
    std::string_view relative) const {
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (!valid_component(name)) return std::unexpected(os_error(EINVAL));
  auto folder = walk(parent, false, O_PATH);
  if (!folder) return std::unexpected(folder.error());
  return std::pair{TreeFolder(std::move(*folder)), name};
}

std::expected<TreeFolder, std::error_code> TreeRoot::folder(std::string_view relative, bool create) const {
  auto fd = walk(relative, create, O_PATH);
  if (!fd) return std::unexpected(fd.error());
  return TreeFolder(std::move(*fd));
}

std::expected<TreeRoot, std::error_code> TreeRoot::subroot(std::string_view relative, bool create) const {
  auto fd = walk(relative, create, O_PATH);
  if (!fd) return std::unexpected(fd.error());
  std::filesystem::path path = path_;
  path /= relative;
  return TreeRoot(std::move(*fd), std::move(path));
}

std::expected<UniqueFd, std::error_code> TreeRoot::open_folder(std::string_view relative) const {
  return walk(relative, false, O_PATH);
}

std::expected<UniqueFd, std::error_code> TreeRoot::make_folders(std::string_view relative) const {
  return walk(relative, true, O_PATH);
}

std::expected<UniqueFd, std::error_code> TreeRoot::open_listing(std::string_view relative) const {
  return walk(relative, false, O_RDONLY);
}

std::expected<UniqueFd, std::error_code> TreeRoot::open_read(std::string_view relative) const {
  auto parent = parent_of(relative);
  if (!parent) return std::unexpected(parent.error());
  return parent->first.open_read(parent->second);
}

std::expected<UniqueFd, std::error_code> TreeRoot::create_file(std::string_view relative) const {
  auto parent = parent_of(relative);
  if (!parent) return std::unexpected(parent.error());
  return parent->first.create_file(parent->second);
}

std::expected<bool, std::error_code> TreeRoot::folder_empty(std::string_view relative) const {
  auto fd = open_listing(relative);
  if (!fd) return std::unexpected(fd.error());
  DIR* dir = fdopendir(fd->get());
  if (!dir) return std::unexpected(last_error());
  (void)fd->release();
  bool empty = true;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    empty = false;
    break;
  }
  const int failure = errno;
  closedir(dir);
  if (empty && failure != 0) return std::unexpected(os_error(failure));
  return empty;
}

std::expected<struct stat, std::error_code> TreeRoot::status(std::string_view relative) const {
  if (relative.empty()) {
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) return std::unexpected(last_error());
    return st;
  }
  auto parent = parent_of(relative);
  if (!parent) return std::unexpected(parent.error());
  return parent->first.status(parent->second);
}

bool TreeRoot::volume_top(std::string_view relative) const {
  const auto folder = open_folder(relative);
  if (!folder) return false;
  const auto here = mount_place(folder->get(), "", AT_EMPTY_PATH);
  return here && is_volume_top(*here, mount_place(folder->get(), "..", 0));
}

std::error_code TreeRoot::rename(std::string_view from, std::string_view to, Replace replace) const {
  auto source = parent_of(from);
  if (!source) return source.error();
  auto target = parent_of(to);
  if (!target) return target.error();
  return source->first.rename(source->second, target->first, target->second, replace);
}

std::error_code TreeRoot::remove_file(std::string_view relative) const {
  auto parent = parent_of(relative);
  if (!parent) return parent.error();
  return parent->first.remove_file(parent->second);
}

std::error_code TreeRoot::trash(std::string_view relative) const {
  // The Trash works on full paths: the folder is reached beneath the root without links, and
  // its real path, as the system names the folder reached, is handed over.
  auto parent = parent_of(relative);
  if (!parent) return parent.error();
  const auto& [folder, name] = *parent;
  if (auto st = folder.status(name); !st) return st.error();
  const auto real = folder.real_path();
  if (!real) return real.error();
  return move_to_trash(*real / name) ? std::error_code() : os_error(EIO);
}

}  // namespace orvella
