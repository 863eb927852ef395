// Paths relative to a root, their names joined by "/": whether one lies inside a folder. Used
// wherever a whole subtree is left out or looked up (the pass, the watcher, the backup walk).
#pragma once

#include <string_view>

namespace orvella {

// Whether `path` lies inside `folder`, at any depth; the folder itself does not.
inline bool is_below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Whether `path` is `folder` or lies inside it.
inline bool is_at_or_below(std::string_view path, std::string_view folder) {
  return path == folder || is_below(path, folder);
}

}  // namespace orvella
