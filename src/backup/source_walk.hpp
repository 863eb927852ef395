// The walk of one backup source: every regular file below its folder with its size and
// modification time, leaving out what backup never takes (ignored names, service and system
// folders, the sync folder). Used by the backup worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tree_root.hpp"

namespace orvella {

struct FoundFile {
  // The relative path as it is named on the disk: "a/b/c", names converted to UTF-8 (U+FFFD
  // in place of bytes that are not). Held by its list, as `local`.
  std::string_view path;
  // The same path as the system names it, to open the file by; the same text as `path`
  // unless a name on the way is not UTF-8.
  std::string_view local;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
};

// The files of one walk, every disk path once, in no particular order. The paths live in one
// arena that moves with the list, so that a walk of many files costs few allocations.
struct FoundFiles {
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena = std::make_unique<std::pmr::monotonic_buffer_resource>();
  std::vector<FoundFile> files;

  auto begin() const { return files.begin(); }
  auto end() const { return files.end(); }
  std::size_t size() const { return files.size(); }
};

// A folder the walk could not list: its disk path ("" for the source's folder itself) and
// the system's text.
struct UnreadableFolder {
  std::string path;
  std::string reason;
};

struct SourceWalk {
  FoundFiles found;
  // Disk paths of the files left out because another file found has the same disk path (two
  // local names that differ only in bytes that are not UTF-8): one of them is taken, the
  // same one every time, so that neither becomes a version of the other.
  std::vector<std::string> same_disk_path;
  // What is below these folders is missing from `found`, not gone from the computer.
  std::vector<UnreadableFolder> unreadable;
};

// Walks the source's folder without following links, holding a few folder handles however
// deep the tree. Left out: files at a Safe part file's name (is_safe_part_name); and with
// everything below them, names that is_ignored_name takes, ".orvella", "$RECYCLE.BIN" and
// "System Volume Information", the sync folder `sync_folder` wherever it lies inside, the
// program's data folder and the Trash whatever path inside leads to them, the folders a file
// system keeps at its top (lost+found, its Trash) where one is mounted, and the user's Trash
// (".Trash-{uid}") in a folder that is bound elsewhere as a mount's top. An item that
// vanishes during the walk, and a file whose metadata cannot be read because it vanished, are
// passed over; a folder that cannot be listed, or whose entries cannot be looked at, is
// reported.
SourceWalk walk_source(const TreeRoot& root, const std::optional<std::string>& sync_folder);

// Whether the disk path `path` is one of the unreadable folders or lies below one.
bool in_unreadable(std::string_view path, const std::vector<UnreadableFolder>& unreadable);

// The path of `inner` below `outer` compared whole component by component: "" when they are
// the same, "a/b" when it lies inside, none when it lies elsewhere.
std::optional<std::string> path_below(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace orvella
