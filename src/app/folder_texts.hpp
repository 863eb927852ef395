// The refusal of `set_folder` for a folder that cannot be created, read on the folder screen.
// The refusals of a folder that would sync the program's own data or the Trash are the
// engine's (engine/protected_folders.hpp): a sync cycle gives them too. The refusal of a text
// holding NUL is shared by every command that takes a local path (platform/local_path.hpp).
#pragma once

#include <string>
#include <string_view>

namespace orvella::folder_texts {

inline std::string cannot_create(std::string_view error) { return "Не удалось создать папку: " + std::string(error); }

}  // namespace orvella::folder_texts
