// The local side of a sync tree: one walk that lists every item taking part in
// synchronisation (scan_local), the rule of names that never take part (is_ignored_name, also
// used by backup), file digests, and the mapping and look-up of one relative path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/sync_error.hpp"

namespace orvella {

struct LocalItem {
  std::uint64_t size = 0;  // 0 for a directory
  std::int64_t mtime = 0;  // last modification, nanoseconds since 1970-01-01 00:00:00 UTC
  bool is_dir = false;

  bool operator==(const LocalItem&) const = default;
};

// Relative path ("a/b/c", UTF-8, compared byte for byte) to the item found there.
using LocalMap = std::unordered_map<std::string, LocalItem>;

// Lists the regular files and directories below `root`, without the root itself. Links are
// neither listed nor entered. Skipped with their whole subtree: ".orvella" directly in the
// root; in the personal tree (company_tree false) also "Файлы компании" and "Резервные копии
// компьютеров" directly in the root; ignored names and names that could not come back from
// the disk (is_safe_name) anywhere. Never fails: whatever cannot be read is left out, and a
// missing root gives an empty map.
LocalMap scan_local(const std::filesystem::path& root, bool company_tree);

// True for the names that neither synchronisation nor backup takes: beginning with "~$" or
// ".~lock", ending with ".tmp", or equal to "desktop.ini", "Thumbs.db", ".DS_Store".
// Case-sensitive.
bool is_ignored_name(std::string_view name);

// SHA-256 of the file's bytes as 64 lower-case hex characters, or the system's error.
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

// `root` joined with each "/"-separated piece of `relative`. Pieces that are empty, "." or
// ".." are left out, so the result never leaves `root`.
std::filesystem::path local_path(const std::filesystem::path& root, std::string_view relative);

// (size, mtime) of the item at local_path(root, relative), following links; units as in
// LocalItem. A failure is Io with the system's text.
std::expected<std::pair<std::uint64_t, std::int64_t>, SyncError> local_size_mtime(
    const std::filesystem::path& root, std::string_view relative);

}  // namespace orvella
