// The reconcile pass: brings one tree (the personal tree or the company tree) into step by
// comparing the disk as last pulled, the stored entries and the local items, in ten fixed
// phases. Run by the sync worker once per tree in every cycle, after the change pull.
#pragma once

#include <expected>

#include "engine/context.hpp"
#include "engine/sync_error.hpp"

namespace orvella {

// Success: every path was handled. Stopped: Shared.paused was set (by the user or by the
// guard against a burst of local changes), or a reset of the store voided the cycle's work
// (pass_stopping). Any other error ended the pass where it occurred; what was done before it
// is recorded in the store.
std::expected<void, SyncError> reconcile(SyncContext& context);

}  // namespace orvella
