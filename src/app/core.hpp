// Core: the long-lived objects that set-up builds and the front ends (the window's shell, the
// headless bridge) hand to the command dispatcher and the tray. Copies share the objects.
#pragma once

#include <memory>

#include "backup/backup.hpp"
#include "engine/shared.hpp"
#include "platform/job_threads.hpp"
#include "platform/thread_pool.hpp"
#include "safe/safe_state.hpp"
#include "updates/update_state.hpp"

namespace orvella {

struct Core {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Backup> backup;
  // The pool that runs the Safe's task commands and each update check.
  std::shared_ptr<ThreadPool> pool;
  // The unlocks' phrase derivations, each on a thread of its own: a key record may ask for any
  // number of PBKDF2 rounds, and however long they take neither the pool nor another unlock
  // waits for them.
  std::shared_ptr<JobThreads> derivations;
  std::shared_ptr<Updates> updates;
  std::shared_ptr<SafeState> safe;  // the open Safe's key, none at start
};

}  // namespace orvella
