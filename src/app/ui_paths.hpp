// Page paths of pending items and where they live: "Файлы компании/..." names the company
// tree (company.db), everything else the personal tree (state.db). Used by the restore and
// deletion commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shared.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

namespace orvella {

struct UiPathStore {
  Store& store;
  std::string path;  // relative to that store's tree
};

// (company.db, the rest) when the path is the company folder's name, "/" and a rest;
// (state.db, the path unchanged) for every other path, the company folder's name included.
UiPathStore ui_path_store(Shared& shared, std::string_view ui_path);

// The entry stored for each page path, in their order (none where there is none); each store's
// entries are read once, however many paths there are.
std::vector<std::optional<Entry>> entries_for_paths(Shared& shared, std::span<const std::string> ui_paths);

}  // namespace orvella
