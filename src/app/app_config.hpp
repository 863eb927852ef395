// The application's fixed identity: product name, version, identifier and the built-in
// address of the disk server. Set-up, the commands, the tray and the page read them here.
#pragma once

#include <string_view>

namespace orvella {

inline constexpr std::string_view kProductName = "Orvella";
inline constexpr std::string_view kVersion = "0.4.1";
inline constexpr std::string_view kIdentifier = "ru.orvella.desktop";

// Used when the setting `server` is missing, and for the disk's pages in the browser.
inline constexpr std::string_view kDefaultServer = "https://disk.orvella.ru";
static_assert(kDefaultServer.size() == 23);

}  // namespace orvella
