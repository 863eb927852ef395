/*
 * Resolves a folder path inside a backup source to its folder id on the disk. It builds the chain
 * from the backups folder through this computer's folder and the source's folder down to each
 * subfolder, creating any missing folder with create_folder. Results go into the caller's
 * FolderCache, so each path is resolved once per cache. device_name names the computer's folder
 * once and keeps that name in the config.
 */
#include "backup/remote_folders.hpp"

#include "api/endpoints.hpp"
#include "backup/backup.hpp"
#include "backup/backup_texts.hpp"
#include "engine/tree_names.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"
#include "store/store.hpp"

namespace orvella {

namespace {

constexpr std::size_t kNameLength = 200;

// The chain "Резервные копии компьютеров" / device / source name, found or created by name.
std::expected<std::int64_t, ApiError> ensure_source_folder(const Api& api, Backup& backup,
                                                           const BackupSource& source) {
  // Each step hands back the first failing create_folder's error unchanged, so a failed chain
  // never sets remote_id.
  auto top = create_folder(api, std::nullopt, kBackupsFolder);
  if (!top) return top;
  auto device = create_folder(api, *top, device_name(backup));
  if (!device) return device;
  auto own = create_folder(api, *device, source.name);
  if (!own) return own;
  set_backup_remote(backup.store(), source.id, *own);
  return own;
}

std::string trim_dots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  while (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::expected<std::int64_t, ApiError> ensure_remote_folder(const Api& api, Backup& backup, const BackupSource& source,
                                                           FolderCache& cache, std::string_view path) {
  if (const auto found = cache.find(std::string(path)); found != cache.end()) return found->second;
  std::expected<std::int64_t, ApiError> id;
  if (path.empty()) {
    id = ensure_source_folder(api, backup, source);
  } else {
    const auto [parent, name] = split_parent(path);
    // Ancestors resolve first and fill the cache: "a/b/c" resolves "", "a" and "a/b" before
    // creating "c".
    const auto parent_id = ensure_remote_folder(api, backup, source, cache, parent);
    if (!parent_id) return parent_id;
    id = create_folder(api, *parent_id, name);
  }
  // Failures are not cached, so a later call tries again.
  if (id) cache.emplace(std::string(path), *id);
  return id;
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "docs" gives ("", "docs"), whose parent is the source's own folder.
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string device_name(Backup& backup) {
  // Once stored, this setting is used even if the host name later changes.
  if (auto stored = get_config(backup.store(), "device")) return *stored;
  std::string name = sanitize_name(computer_name());
  set_config(backup.store(), "device", name);
  return name;
}

std::string sanitize_name(std::string_view name) {
  std::string replaced(name);
  for (char& c : replaced) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = '-';
  }
  // Blanks are trimmed on both sides of the dot trim, so " .name. " becomes "name"; the 200 limit
  // applies only after trimming.
  std::string kept(utf8_prefix(trim_unicode(trim_dots(trim_unicode(replaced))), kNameLength));
  if (kept.empty()) return std::string(backup_texts::kDefaultFolderName);
  return kept;
}

}  // namespace orvella
