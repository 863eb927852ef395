// Opening the sync folder in the file manager and the disk's web pages in the browser, through
// the desktop's opener. Bodies of the commands `open_folder` and `open_web` and of the tray
// items "folder" and "web".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "engine/desktop.hpp"
#include "engine/shared.hpp"

namespace orvella {

// Fails with "Папка не выбрана" when no sync folder is set, or with the opener's text.
std::expected<void, std::string> open_sync_folder(Desktop& app, Shared& shared);

// Opens "{server}/{page}" (the setting `server` or the built-in address; the page without
// leading "/", none as empty). Fails with the opener's text.
std::expected<void, std::string> open_web_page(Desktop& app, Shared& shared, const std::optional<std::string>& page);

}  // namespace orvella
