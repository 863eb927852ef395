/*
 * Maps page paths to the store that holds them and reads their stored entries: ui_path_store
 * splits off the company folder's name, and entries_for_paths calls it for each path, loading each
 * store's entries at most once.
 */
#include "app/ui_paths.hpp"

#include <map>

#include "engine/tree_names.hpp"
#include "store/sync_state.hpp"

namespace orvella {

UiPathStore ui_path_store(Shared& shared, std::string_view ui_path) {
  // The character after the name must be '/', so a path that only begins with the folder's name,
  // followed by other letters, stays in the personal store.
  if (ui_path.size() > kCompanyFolder.size() && ui_path.starts_with(kCompanyFolder) &&
      ui_path[kCompanyFolder.size()] == '/') {
    return {*shared.company_store, std::string(ui_path.substr(kCompanyFolder.size() + 1))};
  }
  return {*shared.store, std::string(ui_path)};
}

std::vector<std::optional<Entry>> entries_for_paths(Shared& shared, std::span<const std::string> ui_paths) {
  std::map<const Store*, std::map<std::string, Entry>> loaded;
  std::vector<std::optional<Entry>> found;
  found.reserve(ui_paths.size());
  for (const std::string& ui_path : ui_paths) {
    const UiPathStore where = ui_path_store(shared, ui_path);
    // The cache is keyed by the store's address, so paths in the same store share one load_entries
    // call.
    auto [entries, fresh] = loaded.try_emplace(&where.store);
    if (fresh) entries->second = load_entries(where.store);
    const auto entry = entries->second.find(where.path);
    found.push_back(entry == entries->second.end() ? std::nullopt : std::optional(entry->second));
  }
  return found;
}

}  // namespace orvella
