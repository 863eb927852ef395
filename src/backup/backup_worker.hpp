// The backup worker: one long-lived thread that copies every backup source to the disk on its
// schedule, add-only. Each run walks the source, holds it on a mass change, snapshots and
// uploads what changed, marks what vanished, and records its outcome in the source's row and
// the "backup" event. Set-up starts it; the backup commands and login wake it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "backup/backup.hpp"
#include "engine/wake.hpp"
#include "store/backup_state.hpp"

namespace orvella {

// How long the worker waits for a wake between cycles. Tests shorten it.
struct BackupTimings {
  std::chrono::nanoseconds wait = std::chrono::seconds(60);
};

// The thread's entry: runs backup_loop with the default timings until the process ends.
void backup_worker(WakeReceiver receiver, std::shared_ptr<Backup> backup);

// The loop itself; returns only when `stop` is requested (tests), which also wakes it.
void backup_loop(WakeReceiver receiver, std::shared_ptr<Backup> backup, BackupTimings timings, std::stop_token stop);

// One cycle: with the client copied at its start, runs every due source in ascending id
// order, one after another. Does nothing when logged out.
void backup_cycle(Backup& backup);

// Whether a source runs now: asked for, never run, or its wait since the last start is over
// (900 seconds after a failed or unfinished run, every_hours after a good one; never while
// held by the mass-change guard).
bool is_due(const BackupSource& source, bool requested, std::int64_t now);

}  // namespace orvella
