// Whether a deletion on the disk still deletes what the user saw when asking for it: what it
// deletes is recorded then and looked at again before every code, on the computer (an item
// deleted there is back) and on the disk (an item moved, renamed, deleted or changed there since).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "api/api.hpp"
#include "engine/shared.hpp"

namespace orvella {

// The deletion of the page paths that have an entry, as the stores hold them now: each node with
// its path, kind and version, and each tree's change cursor (taken first) and scope.
OpenDeletion record_deletion(Shared& shared, std::span<const std::string> paths);

// Why the deletion can no longer be confirmed, from the first item deleted on the computer when
// it was asked for that is back there (anything stands at its name, paused or not, or a pass has
// taken it back) or no longer on the disk where it was (a pass dropped its entry). The computer
// is looked at itself: a pass reports a file put back only once it has ended, and none runs while
// sync is paused. None while every such item is still deleted here.
std::optional<std::string> changed_on_computer(Shared& shared, const OpenDeletion& deletion);

// Why the deletion can no longer be confirmed, from the disk: a node it deletes no longer at its
// path (deleted or moved there, or a folder above it), a file with another version, or something
// new or changed inside a folder it deletes, since the deletion was asked for. The changes since
// the recorded cursor are read without being stored (the cursor stays), after the stores' own
// tree, and the reading stops at the first such change. None while nothing changed; fails with
// the failure of the reading.
std::expected<std::optional<std::string>, ApiError> changed_on_disk(Shared& shared, const Api& api,
                                                                    const OpenDeletion& deletion);

}  // namespace orvella
