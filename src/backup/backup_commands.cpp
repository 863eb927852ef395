/*
 * Validates and applies the backup commands that change sources. backup_add checks the kind, then
 * checks the folder's canonical path against the sync folder and against each existing source. It
 * then picks a unique name and stores the source before requesting its first run. The other
 * commands change one source in the personal store and tell the page through emit_backup or a
 * requested run. backup_allow puts the id in the allowed set before asking for a run, so that the
 * run can pass the mass-change hold once.
 */
#include "backup/backup_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "backup/backup_texts.hpp"
#include "backup/remote_folders.hpp"
#include "backup/source_walk.hpp"
#include "platform/local_path.hpp"
#include "platform/text.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"

namespace orvella {

namespace {

namespace fs = std::filesystem;
namespace texts = backup_texts;

std::unexpected<std::string> reject(std::string_view text) { return std::unexpected(std::string(text)); }

// Whether `inner` is `outer` or lies inside it, comparing whole components.
bool within(const fs::path& inner, const fs::path& outer) { return path_below(outer, inner).has_value(); }

// `name` made unique among the sources' names, letter case aside: "Docs", "Docs (2)", ...
std::string unique_name(const std::string& name, const std::vector<BackupSource>& sources) {
  // Names are compared in full lowercase. For example, with "Docs" and "docs (2)" taken, "Docs"
  // becomes "Docs (3)".
  std::vector<std::string> taken;
  for (const BackupSource& source : sources) taken.push_back(to_lower_full(source.name));
  std::string candidate = name;
  for (int n = 2; std::find(taken.begin(), taken.end(), to_lower_full(candidate)) != taken.end(); ++n) {
    candidate = name + " (" + std::to_string(n) + ")";
  }
  return candidate;
}

}  // namespace

std::expected<void, std::string> backup_add(Backup& backup, std::string_view path, std::string_view kind,
                                            const std::optional<std::string>& name) {
  if (kind != "folder" && kind != "1c") return reject(texts::kUnknownKind);
  if (auto whole = check_local_path(path); !whole) return std::unexpected(std::move(whole.error()));
  std::error_code error;
  // Links and ".." are resolved, so the overlap checks compare real folders. A path that does not
  // exist fails here.
  const fs::path canonical = fs::canonical(trim_unicode(path), error);
  if (error) return reject(texts::kFolderNotFound);
  if (!fs::is_directory(canonical, error)) return reject(texts::kNotAFolder);
  const std::string text = lossy_utf8(canonical.native());
  const fs::path folder(text);
  // A root such as "/" has no relative path and is refused.
  if (!folder.has_relative_path()) return reject(texts::kWholeDrive);

  Store& store = backup.store();
  // The stored sync folder is only normalised lexically, not resolved on disk.
  if (const auto sync = get_config(store, "folder"); sync && within(folder, fs::path(*sync).lexically_normal())) {
    return reject(texts::kInsideSyncFolder);
  }
  const std::vector<BackupSource> sources = list_backup_sources(store);
  for (const BackupSource& source : sources) {
    const fs::path other(source.path);
    // The check runs both ways, because the new folder may lie inside a source or hold one.
    if (within(folder, other) || within(other, folder)) return std::unexpected(texts::overlaps(source.name));
  }

  const std::string given = name ? *name : lossy_utf8(folder.filename().native());
  const std::string unique = unique_name(sanitize_name(given), sources);
  // 1C bases default to every 24 hours, and folders to every hour.
  const std::int64_t id = add_backup_source(store, text, unique, kind, kind == "1c" ? 24 : 1);
  run_backup_now(backup, id);
  emit_backup(backup);
  return {};
}

void backup_remove(Backup& backup, std::int64_t id) {
  remove_backup_source(backup.store(), id);
  emit_backup(backup);
}

std::expected<void, std::string> backup_every(Backup& backup, std::int64_t id, std::int64_t hours) {
  if (hours != 1 && hours != 4 && hours != 24) return reject(texts::kNoSuchSchedule);
  set_backup_every(backup.store(), id, hours);
  emit_backup(backup);
  return {};
}

void backup_allow(Backup& backup, std::int64_t id) {
  {
    std::lock_guard lock(backup.allowed_mutex);
    backup.allowed.insert(id);
  }
  run_backup_now(backup, id);
}

}  // namespace orvella
