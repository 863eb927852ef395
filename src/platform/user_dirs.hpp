// The user's own folders (Documents, Desktop, Pictures) as the XDG user directories name
// them in $XDG_CONFIG_HOME/user-dirs.dirs, read afresh on every call. Used by the backup
// suggestions.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvella {

// The folder of `key` ("DOCUMENTS", "DESKTOP", "PICTURES"; the word between "XDG_" and
// "_DIR"), or none when the list does not name it. The Desktop falls back to $HOME/Desktop.
// Whether the folder exists is not checked.
std::optional<std::filesystem::path> user_dir(std::string_view key);

}  // namespace orvella
