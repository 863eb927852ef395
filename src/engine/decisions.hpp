// The file decisions of the reconcile pass: for every file path of the tree, download,
// upload, adopt, mark as deleted on the computer, send to the Trash, forget, or make a
// conflict copy. Called by reconcile once the folders of both sides are in place.
#pragma once

#include <expected>

#include "engine/context.hpp"
#include "engine/local_scan.hpp"
#include "engine/sync_error.hpp"

namespace orvella {

// Decides every file path in byte order; Stopped before a path when paused. `digests` holds
// the digests already computed in this pass and receives the ones computed here.
std::expected<void, SyncError> decide_files(SyncContext& context, const RemoteMap& remote, const EntryMap& entries,
                                            const LocalMap& local, DigestCache& digests);

}  // namespace orvella
