// The snapshot of one file that the backup uploads: a private copy made in one pass that also
// hashes the bytes, so that a file written to during the upload cannot give a torn copy.
// Used by the backup worker.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/tree_root.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

struct Snapshot {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970, read from the open file
  std::string sha256;      // of the bytes copied
  UniqueFd copy;           // the copy, open for reading it back
};

struct SnapshotFailure {
  bool locked = false;  // another program holds the file; it may be copied later
  std::string text;     // the system's description of any other failure
};

// Copies the file at `local` below `root` in 1 MiB pieces, hashing every piece, into a copy
// that vanishes once it is closed: in memory for a file of at most one piece, else in the
// file `snapshot`, whose name is removed at once. The file is opened beneath the root without
// following a link and only when it is a regular file (a link or pipe put in its place since
// the walk fails with its reason, never blocks). It is held under a shared lock meanwhile; a
// conflicting lock of another program fails with `locked`.
std::expected<Snapshot, SnapshotFailure> make_snapshot(const TreeRoot& root, std::string_view local,
                                                       const std::filesystem::path& snapshot);

}  // namespace orvella
