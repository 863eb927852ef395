#include "app/ui_paths.hpp"

#include "engine/tree_names.hpp"
#include "store/sync_state.hpp"

namespace orvella {

UiPathStore ui_path_store(Shared& shared, std::string_view ui_path) {
  if (ui_path.size() > kCompanyFolder.size() && ui_path.starts_with(kCompanyFolder) &&
      ui_path[kCompanyFolder.size()] == '/') {
    return {*shared.company_store, std::string(ui_path.substr(kCompanyFolder.size() + 1))};
  }
  return {*shared.store, std::string(ui_path)};
}

std::optional<Entry> entry_for_path(Shared& shared, std::string_view ui_path) {
  const UiPathStore where = ui_path_store(shared, ui_path);
  auto entries = load_entries(where.store);
  const auto found = entries.find(where.path);
  if (found == entries.end()) return std::nullopt;
  return std::move(found->second);
}

std::optional<std::int64_t> node_id_for_path(Shared& shared, std::string_view ui_path) {
  if (const auto entry = entry_for_path(shared, ui_path)) return entry->node_id;
  return std::nullopt;
}

}  // namespace orvella
