// The folders that must never be a sync folder: the program's data folder (the state
// databases with their logs, the backup's temporary copies) and the user's Trash, which a
// pass would upload while they change. set_folder refuses a folder that is, holds or lies
// inside one of them, and every sync cycle asks again of the root it opened, since a folder
// accepted once may have been replaced since; the scan and the backup's walk never enter them.
// Folders are compared by identity, not by path.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync_error.hpp"
#include "platform/folder_identity.hpp"
#include "platform/tree_root.hpp"

namespace orvella {

namespace folder_texts {

inline std::string holds_program_data(std::string_view data) {
  return "В этой папке лежат данные программы («" + std::string(data) + "»). Выберите другую папку";
}
inline std::string inside_program_data(std::string_view data) {
  return "Эта папка внутри папки с данными программы («" + std::string(data) + "»). Выберите другую папку";
}
inline std::string holds_trash(std::string_view trash) {
  return "В этой папке лежит корзина («" + std::string(trash) + "»). Выберите другую папку";
}
inline std::string inside_trash(std::string_view trash) {
  return "Эта папка внутри корзины («" + std::string(trash) + "»). Выберите другую папку";
}

}  // namespace folder_texts

// Why the folder whose lineage (the folder, then each folder above it) is given cannot be
// synced, naming the data folder or the Trash by its real path; none when it can. A place
// that does not exist is passed over.
std::optional<std::string> protected_folder_refusal(std::span<const FileId> lineage);

// The data folder and the Trash as their paths lead now, those that exist: the folders that a
// walk of the sync folder or of a backup source never enters, whatever path inside leads there
// (a bind mount that shows one of them, or a folder holding it, within the tree).
std::vector<FileId> protected_folder_ids();

// The same test of a sync root opened for a cycle: Io with the refusal's text, or with the
// system's text when the folders above the root cannot be read.
std::expected<void, SyncError> check_sync_root(const TreeRoot& root);

}  // namespace orvella
