// Where backups live on the disk: "Резервные копии компьютеров" / this computer's folder /
// the source's folder / its own subfolders. Resolves a folder inside a source to its id on
// the disk (creating what is missing), names the computer's folder and makes local names fit
// for folder names. Used by the backup worker, the "backup" state and `backup_add`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "api/api.hpp"
#include "store/backup_state.hpp"

namespace orvella {

struct Backup;

// Folder path inside a source ("" for the source's own folder) to its id on the disk; lives
// for one run of one source.
using FolderCache = std::unordered_map<std::string, std::int64_t>;

// The id of the folder `path` of `source` on the disk. Each folder is looked up by name (and
// created when missing) once per cache; resolving the source's own folder also stores it as
// the source's remote_id.
std::expected<std::int64_t, ApiError> ensure_remote_folder(const Api& api, Backup& backup, const BackupSource& source,
                                                           FolderCache& cache, std::string_view path);

// (parent, name) of a relative path, split at its last "/"; ("", path) without one.
std::pair<std::string_view, std::string_view> split_parent(std::string_view path);

// The name of this computer's folder: the setting `device`, or, the first time, the host name
// made fit by sanitize_name and stored there.
std::string device_name(Backup& backup);

// A name fit for a folder on the disk: control characters, "/" and "\" become "-", blanks and
// dots are trimmed from the ends, at most 200 characters are kept, and nothing left gives
// "Папка".
std::string sanitize_name(std::string_view name);

}  // namespace orvella
