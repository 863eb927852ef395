// Opening a folder or a web address in the user's own programs (file manager, browser) through
// the desktop's default handlers; no shell command line is involved. Used by the folder and
// web-page commands and the tray menu; the failure text is shown to the user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvella {

// Shows the folder in the default file manager. Fails with GLib's description of the failure.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

// Opens an "http://" or "https://" address in the default browser. Any other address is refused
// (so a stored address can never start some other handler); otherwise fails with GLib's text.
std::expected<void, std::string> open_web_address(const std::string& address);

}  // namespace orvella
