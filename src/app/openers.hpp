// Opening the sync folder in the file manager and the disk's web pages in the browser, through
// the desktop's opener. Bodies of the commands `open_folder`, `open_web` and `backup_open` and
// of the tray items "folder" and "web".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "backup/backup.hpp"
#include "engine/desktop.hpp"
#include "engine/shared.hpp"

namespace orvella {

// Fails with "Папка не выбрана" when no sync folder is set, or with the opener's text.
std::expected<void, std::string> open_sync_folder(Desktop& app, Shared& shared);

// Opens "{server}/{page}" (the setting `server` or the built-in address; the page without
// leading "/", none as empty). Fails with the opener's text.
std::expected<void, std::string> open_web_page(Desktop& app, Shared& shared, const std::optional<std::string>& page);

// Shows a backup source's folder on the computer, or (remote) its copy on the disk: the page
// "files/{remote_id}", or "files" before its first run. Fails with "Папка не найдена" for an
// unknown source, or with the opener's text.
std::expected<void, std::string> open_backup(Desktop& app, Backup& backup, std::int64_t id, bool remote);

}  // namespace orvella
