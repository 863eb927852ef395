/*
 * Decides whether a folder may be a sync folder by comparing folder identities, not paths, with
 * the program's data folder and the Trash. Each place pairs its current path with two message
 * builders. The refusal test resolves each existing place to its real path and lineage, and
 * check_sync_root runs that test on an opened root's lineage.
 */
#include "engine/protected_folders.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/system.hpp"
#include "platform/text.hpp"

namespace orvella {

namespace {

struct Place {
  std::optional<std::filesystem::path> path;
  std::string (*holds)(std::string_view);
  std::string (*inside)(std::string_view);
};

// The data folder comes first, so a folder matching both places gets its text, since the loop
// returns on the first match.
std::array<Place, 2> protected_places() {
  return {Place{app_data_dir(), folder_texts::holds_program_data, folder_texts::inside_program_data},
          Place{trash_dir(), folder_texts::holds_trash, folder_texts::inside_trash}};
}

}  // namespace

std::optional<std::string> protected_folder_refusal(std::span<const FileId> lineage) {
  if (lineage.empty()) return std::nullopt;
  const auto places = protected_places();
  const auto has = [](std::span<const FileId> ids, const FileId& id) {
    return std::ranges::find(ids, id) != ids.end();
  };
  for (const Place& place : places) {
    if (!place.path) continue;
    // The place as its path leads now, links included: that is where the program writes.
    const auto found = identify_folder(*place.path);
    if (!found) continue;
    const std::string text = lossy_utf8(found->real_path.native());
    const FileId& here = lineage.front();
    const FileId& there = found->lineage.front();
    // The place itself holds what it holds.
    if (here == there) return place.holds(text);
    // The place's id in the folder's lineage means the folder lies inside it. The folder's id in
    // the place's lineage means it holds it: folder [D, H] with Trash [T, D, H] gives holds_trash.
    if (has(lineage, there)) return place.inside(text);
    if (has(found->lineage, here)) return place.holds(text);
  }
  return std::nullopt;
}

std::vector<FileId> protected_folder_ids() {
  std::vector<FileId> ids;
  for (const Place& place : protected_places()) {
    if (!place.path) continue;
    if (const auto id = folder_id(*place.path)) ids.push_back(*id);
  }
  return ids;
}

std::expected<void, SyncError> check_sync_root(const TreeRoot& root) {
  const auto lineage = root.lineage();
  if (!lineage) return std::unexpected(sync_error_from_io(lineage.error()));
  if (auto refusal = protected_folder_refusal(*lineage)) {
    return std::unexpected(SyncError::io(std::move(*refusal)));
  }
  return {};
}

}  // namespace orvella
