// Files and folders below one root folder, reached only through a handle on that folder: every
// relative path is resolved one component at a time and no link is ever followed, so nothing
// read, written, moved or trashed through it can land outside the root. Used by the sync
// engine's scan, transfers and Trash moves.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/folder_identity.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

// Failures of the boundary itself, beside the system's errno values.
enum class TreeError {
  LinkInPath = 1,  // a component of the path, or the item itself, is a symbolic link
  NotRegularFile,  // a pipe, socket or device where a regular file was expected
};
const std::error_category& tree_error_category();
inline std::error_code make_error_code(TreeError error) { return {static_cast<int>(error), tree_error_category()}; }

}  // namespace orvella

template <>
struct std::is_error_code_enum<orvella::TreeError> : std::true_type {};

namespace orvella {

// Opens a regular file for reading: a link at the name is refused (LinkInPath), a pipe or
// device is refused without blocking (NotRegularFile), a folder gives EISDIR. `dir` is a
// folder descriptor or AT_FDCWD.
std::expected<UniqueFd, std::error_code> open_regular_file(int dir, const char* name);
// The same for a file the user chose by its full path: links on the way and at the name are
// followed, since the user chose it.
std::expected<UniqueFd, std::error_code> open_chosen_file(const std::filesystem::path& path);
// Whether the file open on `fd` is this user's and has no other name: what the program itself
// leaves behind, unlike a hard link planted to someone's file or another user's file in a
// shared folder. False when its metadata cannot be read.
bool own_file_with_one_name(int fd);

class TreeFolder;
// Removes the file at `name` in `folder` only when the program can have left it there: a
// regular file reached without following a link (a pipe is refused without waiting for a
// writer), the user's own with no other name (own_file_with_one_name), that no writer of this
// or another process holds (a write lock), that `made` (when given) takes for the file that
// was left, by its metadata as opened, and that the name still holds when it goes. Anything
// else stays as it is. The error of the removal itself when it failed; none otherwise.
std::error_code remove_left_over(const TreeFolder& folder, std::string_view name,
                                 const std::function<bool(const struct stat&)>& made = {});

// The names in the folder at `path` ("." and ".." left out), with the handle they were listed
// through, so that what is done with them is done there wherever the path leads meanwhile. None
// when the folder cannot be opened or listed.
struct ListedFolder {
  UniqueFd folder;
  std::vector<std::string> names;
};
std::optional<ListedFolder> list_folder(const std::filesystem::path& path);

// Writes what changed among the names in the folder at `path` (a file made, renamed or removed
// there) through to the disk; false when it could not.
bool sync_folder(const std::filesystem::path& path);

enum class Replace { No, Yes };

// A folder below a root, held open: an operation on a name directly inside it resolves no
// path again and follows no link. Taken for a run of operations in one folder (a download's
// part file and the place it moves to). A name must be one component: empty, "." and "..",
// or one holding "/" or NUL, are refused (EINVAL).
class TreeFolder {
 public:
  explicit TreeFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  // A folder the user chose by its full path, which may pass through links.
  static std::expected<TreeFolder, std::error_code> open(const std::filesystem::path& folder);

  // A regular file opened for reading, as open_regular_file.
  std::expected<UniqueFd, std::error_code> open_read(std::string_view name) const;
  // A file created, or emptied when it exists, for writing; a link or pipe at the name is
  // refused.
  std::expected<UniqueFd, std::error_code> create_file(std::string_view name) const;
  // A new file for writing; EEXIST when anything stands at the name, a link included, which is
  // neither followed nor touched.
  std::expected<UniqueFd, std::error_code> create_new(std::string_view name) const;
  // A regular file that exists opened for writing, neither created nor emptied; a link, pipe,
  // device or folder at the name is refused (LinkInPath, NotRegularFile, EISDIR) without being
  // opened.
  std::expected<UniqueFd, std::error_code> open_write(std::string_view name) const;
  // The item's own metadata (a link is reported as a link, not followed).
  std::expected<struct stat, std::error_code> status(std::string_view name) const;
  // Renames `from` here to `to` in `target` (which may be this folder). Replace::No fails with
  // EEXIST when something stands at `to`; where the file system has neither a no-replace
  // rename nor hard links (exFAT, many FUSE file systems), the name is found free first and
  // what appears there in between is replaced. The item at `to` that is replaced is never
  // followed.
  std::error_code rename(std::string_view from, const TreeFolder& target, std::string_view to, Replace replace) const;
  // Removes a file (not a folder).
  std::error_code remove_file(std::string_view name) const;
  // Whether the item at the name is `file` (not one put there since); false when nothing is.
  bool holds(std::string_view name, FileId file) const;
  // Whether a rename moves a file from this folder into `other`: both are reached through one
  // mount of one file system (a bind mount of the same file system is another mount, which no
  // rename crosses). False when either cannot be read, or the system names no mounts.
  bool same_mount(const TreeFolder& other) const;
  // The folder's full path now, as the system reports it for the handle: it follows the
  // folder wherever it has been moved.
  std::expected<std::filesystem::path, std::error_code> real_path() const;

 private:
  friend class TreeRoot;
  UniqueFd fd_;
};

// A root folder and what lies below it. Relative paths are "/"-separated names; an empty
// path is the root itself; an empty, "." or ".." component is refused (EINVAL).
class TreeRoot {
 public:
  // Opens the root folder. The root's own path may pass through links: the user chose it.
  static std::expected<TreeRoot, std::error_code> open(const std::filesystem::path& root);

  const std::filesystem::path& path() const { return path_; }
  // The root folder held open and the folders above it (folder_lineage): what the root is,
  // whatever its path passed through when it was opened.
  std::expected<std::vector<FileId>, std::error_code> lineage() const { return folder_lineage(fd_.get()); }

  // The folder below the root created with any missing parents when `create`, as a root of
  // its own (the company tree's folder inside the sync folder).
  std::expected<TreeRoot, std::error_code> subroot(std::string_view relative, bool create) const;

  // A handle on the folder at the path (O_PATH: fit for the *at calls, not for listing).
  std::expected<UniqueFd, std::error_code> open_folder(std::string_view relative) const;
  // The same, creating missing folders on the way.
  std::expected<UniqueFd, std::error_code> make_folders(std::string_view relative) const;
  // The folder held open for operations on the names in it; missing folders on the way are
  // created when `create`.
  std::expected<TreeFolder, std::error_code> folder(std::string_view relative, bool create) const;
  // The folder opened for listing its entries.
  std::expected<UniqueFd, std::error_code> open_listing(std::string_view relative) const;

  // A regular file opened for reading, as open_regular_file.
  std::expected<UniqueFd, std::error_code> open_read(std::string_view relative) const;
  // A file created, or emptied when it exists, for writing; its folder must exist.
  std::expected<UniqueFd, std::error_code> create_file(std::string_view relative) const;

  // Whether the folder holds no entry at all.
  std::expected<bool, std::error_code> folder_empty(std::string_view relative) const;

  // The item's own metadata (a link is reported as a link, not followed).
  std::expected<struct stat, std::error_code> status(std::string_view relative) const;
  // Whether the folder at the path is the top of a mount (a file system or a bind mount), where
  // the system keeps folders of its own (is_volume_top); false when it cannot be reached.
  bool volume_top(std::string_view relative) const;

  // Renames within the root; both folders must exist. Replace::No as TreeFolder::rename.
  std::error_code rename(std::string_view from, std::string_view to, Replace replace) const;
  // Removes a file (not a folder).
  std::error_code remove_file(std::string_view relative) const;
  // Moves the file or folder to the user's Trash; a path through a link is refused.
  std::error_code trash(std::string_view relative) const;

 private:
  TreeRoot(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // The folder that holds the path's last component (resolved as open_folder) and that name.
  std::expected<std::pair<TreeFolder, std::string_view>, std::error_code> parent_of(std::string_view relative) const;
  std::expected<UniqueFd, std::error_code> walk(std::string_view relative, bool create, int last_flags) const;

  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace orvella
