// The update thread: checks the update manifest 20 seconds after start and then about every
// six hours, downloads and verifies a new version, and installs it at the first quiet moment
// (synchronisation not busy, no backup running). The install command installs at once.
// Set-up starts the thread; the dispatcher calls install_package.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "engine/shared.hpp"
#include "platform/thread_pool.hpp"
#include "updates/update_state.hpp"

namespace orvella {

// The thread's rhythm: a first wait, then ticks that each add their length to a counter; a
// check runs whenever the counter has reached `check_every`. Tests shorten them.
struct UpdateTimings {
  std::chrono::nanoseconds first_wait = std::chrono::seconds(20);
  std::chrono::nanoseconds tick = std::chrono::seconds(60);
  std::chrono::nanoseconds check_every = std::chrono::seconds(21'600);
};

// A version is offered when it differs from the running one in any part, build metadata
// included; a lower version is offered too.
bool version_differs(const SemVer& current, const SemVer& offered);

// One check with its download; every outcome lands in `UpdateState`. Skipped while a
// downloaded package waits.
void run_update(Updates& updates);

// Installs the waiting package and restarts the program. The failure is "Обновление ещё не
// скачано" when none waits (nothing changes), else the updater's own text; when the new
// program cannot be started, the old program file is put back first and this run goes on.
std::expected<void, std::string> install_package(Updates& updates);

// Synchronisation is "idle", "setup", "login", "paused" or "offline", and no backup source is
// "running".
bool quiet_moment(Shared& shared);

// The thread's entry: update_loop with the default timings until the process ends.
void update_thread(std::shared_ptr<Updates> updates, std::shared_ptr<Shared> shared, std::shared_ptr<ThreadPool> pool);

// The loop itself; each check runs on `pool` while the loop waits for it. It returns only when
// `stop` is requested (tests).
void update_loop(std::shared_ptr<Updates> updates, std::shared_ptr<Shared> shared, std::shared_ptr<ThreadPool> pool,
                 UpdateTimings timings, std::stop_token stop);

}  // namespace orvella
