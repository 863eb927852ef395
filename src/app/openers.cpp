/*
 * Opens the sync folder, a web page of the disk, or a backup source on the computer or on the disk
 * through the desktop's opener; each fails with a text the page shows.
 */
#include "app/openers.hpp"

#include "app/app_config.hpp"
#include "backup/backup_texts.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"

namespace orvella {

std::expected<void, std::string> open_sync_folder(Desktop& app, Shared& shared) {
  const auto folder = get_config(*shared.store, "folder");
  if (!folder) return std::unexpected(std::string("Папка не выбрана"));
  return app.open_path(*folder);
}

std::expected<void, std::string> open_web_page(Desktop& app, Shared& shared, const std::optional<std::string>& page) {
  const std::string base = get_config(*shared.store, "server").value_or(std::string(kDefaultServer));
  // Leading slashes are dropped so the join never doubles one: the pages "/files" and "files" both
  // open "{base}/files", and no page opens "{base}/".
  std::string_view rest = page ? std::string_view(*page) : std::string_view();
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return app.open_url(base + "/" + std::string(rest));
}

std::expected<void, std::string> open_backup(Desktop& app, Backup& backup, std::int64_t id, bool remote) {
  const auto source = get_backup_source(backup.store(), id);
  if (!source) return std::unexpected(std::string(backup_texts::kFolderNotFound));
  if (!remote) return app.open_path(source->path);
  // A source never run has no copy on the disk yet, so the files root opens.
  const std::string page = source->remote_id ? "files/" + std::to_string(*source->remote_id) : "files";
  return open_web_page(app, *backup.shared, page);
}

}  // namespace orvella
