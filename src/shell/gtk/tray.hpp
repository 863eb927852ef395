// The tray icon and its menu: "Открыть Orvella", "Открыть папку", "Диск в браузере", a separator
// and "Выйти из программы", shown through the desktop's StatusNotifier host. Without a host the
// program still runs and the window stays reachable.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace orvella::gtk {

// Builds the icon and menu; `on_item` gets the item's id ("open", "folder", "web", "quit").
// `icon_dir` holds the icon image named after the application's identifier.
void build_tray(const std::filesystem::path& icon_dir, std::function<void(std::string_view id)> on_item);

}  // namespace orvella::gtk
