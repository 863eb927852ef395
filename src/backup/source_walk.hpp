// The walk of one backup source: every regular file below its folder with its size and
// modification time, leaving out what backup never takes (ignored names, service and system
// folders, the sync folder). Used by the backup worker.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

struct FoundFile {
  std::string path;  // relative: "a/b/c", names converted to UTF-8
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
};

// Every path once, in no particular order.
using FoundFiles = std::vector<FoundFile>;

// The last-write time of `st` as nanoseconds since 1970, saturating beyond the year 2262.
std::int64_t mtime_nanoseconds(const struct stat& st);

// Walks `root` without following links. Left out with everything below them: names that
// is_ignored_name takes, ".orvella", "$RECYCLE.BIN" and "System Volume Information", and the
// sync folder `sync_folder` wherever it lies inside. What cannot be read is skipped.
FoundFiles walk_source(const std::filesystem::path& root, const std::optional<std::string>& sync_folder);

// The path of `inner` below `outer` compared whole component by component: "" when they are
// the same, "a/b" when it lies inside, none when it lies elsewhere.
std::optional<std::string> path_below(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace orvella
