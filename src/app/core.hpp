// Core: the long-lived objects that set-up builds and the front ends (the window's shell, the
// headless bridge) hand to the command dispatcher and the tray. Copies share the objects.
#pragma once

#include <memory>

#include "backup/backup.hpp"
#include "engine/shared.hpp"
#include "platform/thread_pool.hpp"
#include "safe/safe_state.hpp"
#include "updates/update_state.hpp"

namespace orvella {

struct Core {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Backup> backup;
  // The pool that runs the Safe's task commands and each update check.
  std::shared_ptr<ThreadPool> pool;
  // One thread of its own on which unlocks run one after another: a key record may ask for any
  // number of PBKDF2 rounds, and however long they take the pool stays free.
  std::shared_ptr<ThreadPool> unlocks;
  std::shared_ptr<Updates> updates;
  std::shared_ptr<SafeState> safe;  // the open Safe's key, none at start
};

}  // namespace orvella
