// The folders that the system and the desktop keep at the top of a file system on their own,
// which no walk or watch of the user's files takes: ext4's "lost+found" (root's, which no user
// can read) and the volume's Trash, shared (".Trash") or one user's (".Trash-{uid}", where
// Trash moves of files on that volume go; another user's cannot be read either). A folder is
// the top of a file system when it lies on another device than the folder above it, as the
// Trash's own rules find it. Used by TreeWalk and TreeWatcher.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace orvella {

inline bool is_volume_folder_name(std::string_view name) {
  if (name == "lost+found" || name == ".Trash") return true;
  constexpr std::string_view kUserTrash = ".Trash-";
  return name.size() > kUserTrash.size() && name.starts_with(kUserTrash) &&
         std::all_of(name.begin() + kUserTrash.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a folder on `device` is the top of a file system, the device of the folder above it
// being `above` (none when unknown: taken as not).
inline bool is_volume_top(dev_t device, std::optional<dev_t> above) { return above && *above != device; }

}  // namespace orvella
