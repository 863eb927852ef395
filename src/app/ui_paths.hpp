// Page paths of pending items and where they live: "Файлы компании/..." names the company
// tree (company.db), everything else the personal tree (state.db). Used by the restore and
// deletion commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The entry stored for the page path; none when there is none.
std::optional<Entry> entry_for_path(Shared& shared, std::string_view ui_path);

// The disk node id of the entry stored for the page path; none when there is no such entry.
std::optional<std::int64_t> node_id_for_path(Shared& shared, std::string_view ui_path);

}  // namespace orvella
