// Folders known by what they are (device and inode number) rather than by how a path names
// them, so that links, ".." and bind mounts cannot pass one folder off as another: the sync
// folder's guard against the program's own data and the Trash compares these. Also the path
// the system names an open folder by, which set_folder stores and the Trash moves hand over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace orvella {

// A file or folder by what it is, whatever its names.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  static FileId of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  auto operator<=>(const FileId&) const = default;
};

// The folder held by `folder` (any descriptor of a folder, O_PATH included), then each folder
// above it as ".." leads, up to the top of the file system tree this process sees.
std::expected<std::vector<FileId>, std::error_code> folder_lineage(int folder);

// The folder that `path` leads to now, links followed.
std::expected<FileId, std::error_code> folder_id(const std::filesystem::path& path);

// The absolute path under which the system reaches what `fd` holds now.
std::expected<std::filesystem::path, std::error_code> path_of(int fd);

// The folder that `path` leads to now, links followed: its lineage, and the path the system
// names it by (the path as given when the system names none).
struct FolderIdentity {
  std::vector<FileId> lineage;
  std::filesystem::path real_path;
};
std::expected<FolderIdentity, std::error_code> identify_folder(const std::filesystem::path& path);

}  // namespace orvella
