// The local side of a sync tree: one walk that lists every item taking part in
// synchronisation (scan_local), the rule of names that never take part (is_ignored_name, also
// used by backup), file digests, and the look-up of one relative path. Everything below the
// root is reached through its TreeRoot, so no link is followed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/sync_error.hpp"
#include "platform/tree_root.hpp"

struct evp_md_ctx_st;

namespace orvella {

struct LocalItem {
  std::uint64_t size = 0;  // 0 for a directory
  std::int64_t mtime = 0;  // last modification, nanoseconds since 1970-01-01 00:00:00 UTC
  bool is_dir = false;
  // A folder on another mount than the folder above it: the top of a disk mounted there, or
  // of a folder bound there. Only the scan tells; a single item's look-up leaves it false.
  bool volume_top = false;
  // Which file it was: an upload sends only the file the scan saw, not one put in its place.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const LocalItem&) const = default;
};

// Relative path ("a/b/c", UTF-8, compared byte for byte) to the item found there.
using LocalMap = std::unordered_map<std::string, LocalItem>;

// The item described by the metadata `st`.
LocalItem local_item(const struct stat& st);

// Lists the regular files and directories below `root`, without the root itself. Links are
// neither listed nor entered. Skipped with their whole subtree: ".orvella" directly in the
// root; in the personal tree (company_tree false) also "Файлы компании" and "Резервные копии
// компьютеров" directly in the root; ignored names, files at a Safe part file's name
// (is_safe_part_name) and names that could not come back from the disk (is_safe_name)
// anywhere; the program's data folder and the Trash (protected_folder_ids) wherever a path
// inside leads to them, and the folders a file system keeps at its top (lost+found, its Trash)
// where one is mounted (TreeWalk). A few folder handles are held at a time however deep the
// tree. Items that vanish during the walk are left out; a folder that cannot be listed fails
// the scan (Io naming it), since its contents would read as deleted.
std::expected<LocalMap, SyncError> scan_local(const TreeRoot& root, bool company_tree);

// True for the names of files and folders that neither synchronisation nor backup takes:
// beginning with "~$" or ".~lock", ending with ".tmp", or equal to "desktop.ini", "Thumbs.db",
// ".DS_Store". Case-sensitive. Neither takes a file at a Safe part file's name either
// (is_safe_part_name).
bool is_ignored_name(std::string_view name);

// SHA-256 digests written as 64 lower-case hex characters, fed piece by piece.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::string hex();  // the digest of everything fed so far; ends the use of the object

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// SHA-256 of the bytes read from `fd` to its end, or the system's error.
std::expected<std::string, std::error_code> file_sha256(int fd);
// SHA-256 of a regular file (opened as open_regular_file: no link, pipe or device).
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

// The item at `relative` below the root; a link there or on the way is not followed but
// refused. A failure is Io with the system's text.
std::expected<LocalItem, SyncError> local_size_mtime(const TreeRoot& root, std::string_view relative);
// The same from an item's metadata as TreeRoot or TreeFolder read it.
std::expected<LocalItem, SyncError> local_size_mtime(const std::expected<struct stat, std::error_code>& status);

}  // namespace orvella
