// The Safe's state commands: `safe_state` (is a Safe enabled for the account, is it open
// here), `safe_unlock` with the pass phrase or the recovery key, and `safe_lock`. Called by
// the command dispatcher: `safe_state` runs as a task on the core's pool, `safe_unlock` on the
// unlock thread.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "api/api.hpp"
#include "safe/safe_state.hpp"

namespace orvella {

struct SafeStatus {
  bool enabled = false;  // the account has a Safe
  bool open = false;     // its key is held here
};

// {"enabled":…,"open":…}
std::string safe_status_json(const SafeStatus& status);

// The new open Safe from the account's key record, or the text the page shows. A stop of
// `asked` ends the derivation of the phrase's key.
std::expected<SafeKey, std::string> safe_unlock_task(const Api& api, const std::string& secret, bool recovery,
                                                     const std::function<SafeClock::time_point()>& now,
                                                     const std::stop_token& asked);

std::expected<SafeStatus, std::string> safe_state(Shared& shared, SafeState& safe);
// `asked` is the unlock's ticket (unlock_ticket), taken when the page asked: once a lock or
// logout has stopped it, the unlock ends as soon as it can and never opens the Safe.
std::expected<void, std::string> safe_unlock(Shared& shared, SafeState& safe, const std::string& secret,
                                             bool recovery, const std::stop_token& asked);
void safe_lock(SafeState& safe);

}  // namespace orvella
