/*
 * Brings the store's remembered mount tops up to date and returns the ones now standing bare. Tops
 * the scan shows are remembered first, then each remembered folder is forgotten, left as mounted,
 * or kept as bare; bare ones holding any scanned item are forgotten, the rest returned in
 * remembered order.
 */
#include "engine/unplugged_folders.hpp"

#include <algorithm>

#include "platform/relative_path.hpp"
#include "store/sync_state.hpp"

namespace orvella {

std::vector<std::string> unplugged_folders(Store& store, const LocalMap& local, const EntryMap& entries) {
  const std::vector<std::string> remembered = load_volume_tops(store);
  for (const auto& [path, item] : local) {
    // binary_search relies on load_volume_tops giving paths in byte order; a top remembered here
    // is missing from `remembered`, but as a top it could never be bare.
    if (item.volume_top && !std::ranges::binary_search(remembered, path)) remember_volume_top(store, path);
  }

  std::vector<std::string> bare;
  for (const std::string& path : remembered) {
    const auto item = local.find(path);
    if (item == local.end()) {
      const auto entry = entries.find(path);
      if (entry == entries.end() || entry->second.kind != "folder") forget_volume_top(store, path);
    } else if (!item->second.is_dir) {
      forget_volume_top(store, path);
    } else if (!item->second.volume_top) {
      bare.push_back(path);
    }
  }
  if (bare.empty()) return bare;

  std::vector<char> holds(bare.size(), false);
  for (const auto& [path, item] : local) {
    // One pass over the scan marks each bare folder that has any item below it.
    for (std::size_t i = 0; i < bare.size(); ++i) holds[i] = holds[i] || is_below(path, bare[i]);
  }
  std::vector<std::string> unplugged;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    if (holds[i]) {
      forget_volume_top(store, bare[i]);
    } else {
      unplugged.push_back(std::move(bare[i]));
    }
  }
  return unplugged;
}

bool within_folders(const std::vector<std::string>& folders, std::string_view path) {
  return std::ranges::any_of(folders, [&](const std::string& folder) { return is_at_or_below(path, folder); });
}

}  // namespace orvella
