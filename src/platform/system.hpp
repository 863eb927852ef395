// Facts about this computer and user that the commands and start-up need: the computer's name
// sent at login, the home folder behind the suggested sync folder, the application data folder
// that holds the state databases, the user's Trash, and the system temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvella {

// The host name (gethostname), decoded lossily as UTF-8; empty if the system cannot give it.
std::string computer_name();

// The value of HOME exactly as set (even empty); none when HOME is not set.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME/ru.orvella.desktop, or $HOME/.local/share/ru.orvella.desktop when XDG_DATA_HOME
// is unset or not absolute (as the XDG base directory rules say); none when neither gives an
// absolute folder. Nothing is created.
std::optional<std::filesystem::path> app_data_dir();

// The user's Trash on the home file system: "Trash" in the same data folder as app_data_dir
// ($XDG_DATA_HOME, or $HOME/.local/share); none when neither gives an absolute folder.
std::optional<std::filesystem::path> trash_dir();

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

}  // namespace orvella
