// The Safe's state commands: `safe_state` (is a Safe enabled for the account, is it open
// here), `safe_unlock` with the pass phrase or the recovery key, and `safe_lock`. Called by
// the command dispatcher; the first two run as tasks on the core's pool.
#pragma once

#include <expected>
#include <functional>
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

// The new open Safe from the account's key record, or the text the page shows.
std::expected<SafeKey, std::string> safe_unlock_task(const Api& api, const std::string& secret, bool recovery,
                                                     const std::function<SafeClock::time_point()>& now);

std::expected<SafeStatus, std::string> safe_state(Shared& shared, SafeState& safe);
std::expected<void, std::string> safe_unlock(Shared& shared, SafeState& safe, const std::string& secret,
                                             bool recovery);
void safe_lock(SafeState& safe);

}  // namespace orvella
