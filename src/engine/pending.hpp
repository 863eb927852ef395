// The pending list: the items deleted on the computer but kept on the disk, as the page shows
// them (only the topmost item of a deleted subtree). Rebuilt after every sync cycle and for
// every `state` command; also home of parent_path, used across the engine.
#pragma once

#include "engine/shared.hpp"
#include "engine/status.hpp"
#include "store/store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvella {

// The text before the path's last "/", or the empty text for a top-level path.
std::string_view parent_path(std::string_view path);

// The missing items of one store whose parent is not missing itself, their paths prefixed
// with `prefix`; unsorted.
std::vector<PendingItem> list_flagged_entries(Store& store, std::string_view prefix);

// Both stores' missing items (company paths under "Файлы компании/"), sorted by path bytes.
std::vector<PendingItem> collect_pending(Shared& shared);

}  // namespace orvella
