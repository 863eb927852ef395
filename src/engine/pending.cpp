#include "engine/pending.hpp"

#include "engine/tree_names.hpp"
#include "store/sync_state.hpp"

#include <algorithm>
#include <unordered_set>

namespace orvella {

std::string_view parent_path(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::vector<PendingItem> list_flagged_entries(Store& store, std::string_view prefix) {
  auto entries = load_entries(store);
  std::unordered_set<std::string_view> missing;
  for (const auto& [path, entry] : entries) {
    if (entry.missing) missing.insert(path);
  }
  std::vector<PendingItem> items;
  for (const auto& [path, entry] : entries) {
    // Only the parent is tested: a missing item below an unmarked folder is listed even when
    // a folder further up is missing too.
    if (!entry.missing || missing.contains(parent_path(path))) continue;
    items.push_back({std::string(prefix) + path, entry.kind});
  }
  return items;
}

std::vector<PendingItem> collect_pending(Shared& shared) {
  auto items = list_flagged_entries(*shared.store, "");
  auto company = list_flagged_entries(*shared.company_store, std::string(kCompanyFolder) + "/");
  items.insert(items.end(), std::make_move_iterator(company.begin()), std::make_move_iterator(company.end()));
  // std::string compares as unsigned bytes, which is the UTF-8 byte order.
  std::stable_sort(items.begin(), items.end(),
                   [](const PendingItem& a, const PendingItem& b) { return a.path < b.path; });
  return items;
}

}  // namespace orvella
