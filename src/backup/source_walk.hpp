// The walk of one backup source: every regular file below its folder with its size and
// modification time, leaving out what backup never takes (ignored names, service and system
// folders, the sync folder). Used by the backup worker.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

struct FoundFile {
  std::string_view path;  // relative: "a/b/c", names converted to UTF-8; held by its list
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970
};

// The files of one walk, every path once, in no particular order. The paths live in one
// arena that moves with the list, so that a walk of many files costs few allocations.
struct FoundFiles {
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena = std::make_unique<std::pmr::monotonic_buffer_resource>();
  std::vector<FoundFile> files;

  auto begin() const { return files.begin(); }
  auto end() const { return files.end(); }
  std::size_t size() const { return files.size(); }
};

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
