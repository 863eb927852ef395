// The folders that the system and the desktop keep at the top of a file system on their own,
// which no walk or watch of the user's files takes: ext4's "lost+found" (root's, which no user
// can read) and the volume's Trash, shared (".Trash") or one user's (".Trash-{uid}", where
// Trash moves of files on that volume go; another user's cannot be read either). A folder is
// such a top when it lies on another mount than the folder above it: another file system,
// another mount of the same one (a bind mount) or another btrfs subvolume (no mount, but a
// device number of its own): the top of what a file below it can be renamed within, where the
// Trash moves of the files below it go as well. Used by TreeWalk, TreeWatcher, the disk side
// of the reconcile and the Trash.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvella {

// One user's Trash, ".Trash-{uid}": the Trash moves of the desktop and of the program make it at
// the top of any mount, a bind mount's included, so the backup's walk also knows it in a folder
// that it reaches as an ordinary one but that is bound elsewhere. "lost+found" is made at the
// top of a file system (a volume's top however it is reached), the shared ".Trash" by an
// administrator, never by a Trash move.
inline bool is_user_trash_name(std::string_view name) {
  constexpr std::string_view kUserTrash = ".Trash-";
  return name.size() > kUserTrash.size() && name.starts_with(kUserTrash) &&
         std::all_of(name.begin() + kUserTrash.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool is_volume_folder_name(std::string_view name) {
  return name == "lost+found" || name == ".Trash" || is_user_trash_name(name);
}

// Where an item lies: the mount it is reached through, where the system names mounts, and the
// device of its file system.
struct MountPlace {
  std::optional<std::uint64_t> mount;
  dev_t device = 0;
};

// The place of the item at `path` relative to the folder `dir` (or AT_FDCWD), `flags` as
// statx takes them (AT_EMPTY_PATH with "" for `dir` itself); none when it cannot be read, with
// errno telling why.
std::optional<MountPlace> mount_place(int dir, const char* path, int flags);

// What fstat gives of the item open on `fd`, and where it lies, read in one call (a walk takes
// both of every folder).
struct PlacedStatus {
  struct stat status;
  MountPlace place;
};
std::expected<PlacedStatus, std::error_code> placed_status(int fd);

// Whether two places are on different mounts: different file systems (or subvolumes of one,
// which have devices of their own), or different mounts of one where the system names both.
inline bool on_other_mounts(const MountPlace& a, const MountPlace& b) {
  return a.device != b.device || (a.mount && b.mount && *a.mount != *b.mount);
}

// Whether a folder at `here` is the top of a mount, the folder above it being at `above` (none
// when unknown: taken as not).
inline bool is_volume_top(const MountPlace& here, const std::optional<MountPlace>& above) {
  return above && on_other_mounts(here, *above);
}

}  // namespace orvella
