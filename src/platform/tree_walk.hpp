// A depth-first walk of the user's files below a TreeRoot that holds a few folder handles
// however deep the tree, and follows no link. The walker decides per entry what it records and
// which subfolders it enters; folders the program or the system writes on its own are never
// listed. Used by the sync engine's scan and the backup's walk of a source.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string_view>
#include <system_error>

#include "platform/tree_root.hpp"

namespace orvella {

class TreeWalk {
 public:
  // What to do after an entry.
  enum class Step { Next, Enter, Stop };

  // A folder as the walk lists it.
  struct Folder {
    std::string_view rel;  // relative path of the folder ("" for the root), names as the system gives them
    int depth;             // depth of its entries: 1 in the root
    int fd;                // open on the folder, for the *at calls on its entries
    // The folder as opened: where a file system is mounted on it, that file system's top.
    const struct stat& status;
    bool volume_top;  // on another mount than the folder above it (is_volume_top)
  };

  // Walks the tree below `root`. Each folder is listed in full before the walk goes down
  // into the subfolders that `entry` chose; a folder or item that vanishes meanwhile (or
  // turns into a link) is passed over. Gives false when stopped by `entry` or `unreadable`.
  // Never listed, nor given to `entry`, wherever they lie and whatever path leads there (a
  // bind mount included): the folders `closed`, known by identity; and at the top of a mount
  // in the tree (a folder, the root included, on another mount than the folder above it:
  // another file system, or a bind mount) the system's own folders there (volume_folders.hpp).
  bool run(const TreeRoot& root, std::span<const FileId> closed);

 protected:
  ~TreeWalk() = default;

  // A folder whose entries come next.
  virtual void listing(const Folder&) {}
  // One entry of a folder being listed, never "." or ".."; `type` is the listing's d_type
  // (DT_UNKNOWN when the file system does not tell). Enter is taken for a folder only.
  virtual Step entry(const Folder& folder, const char* name, unsigned char type) = 0;
  // Whether a failure to reach an entry means it vanished (or turned into something else)
  // since its folder was listed, which the walk passes over.
  static bool vanished(const std::error_code& error);

  // A folder that could not be opened or listed (`rel` "" for the root); whether the walk goes
  // on without it.
  virtual bool unreadable(std::string_view rel, const std::error_code& error) = 0;
};

}  // namespace orvella
