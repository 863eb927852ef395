// The file decisions of the reconcile pass: for every file path of the tree, download,
// upload, adopt, mark as deleted on the computer, send to the Trash, forget, or make a
// conflict copy. Called by reconcile once the folders of both sides are in place.
#pragma once

#include <expected>
#include <vector>

#include "engine/context.hpp"
#include "engine/local_scan.hpp"
#include "engine/path_join.hpp"
#include "engine/sync_error.hpp"

namespace orvella {

// Decides every file path among `rows` (the pass's maps joined by path, in byte order);
// Stopped before a path when the pass must stop (pass_stopping). `unseen` are the live disk
// nodes the pass leaves out: a local file stored for one of them is not sent to the Trash.
// `digests` holds the digests already computed in this pass and receives the ones computed here.
std::expected<void, SyncError> decide_files(SyncContext& context, const std::vector<PathRow>& rows,
                                            const UnseenNodes& unseen, DigestCache& digests);

}  // namespace orvella
