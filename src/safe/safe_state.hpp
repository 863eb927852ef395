// SafeState: the open Safe's master key held in memory, the idle lock that forgets it after
// 900 seconds without use, the guards with which the Safe's commands start, and the record of
// the Safe's transfers. Built at set-up; reached by the Safe's commands and by logout.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "api/api.hpp"
#include "safe/safe_transfers.hpp"
#include "vault/crypto.hpp"

namespace orvella {

struct Shared;

inline constexpr std::chrono::seconds SAFE_IDLE_LOCK_SECS{900};

using SafeClock = std::chrono::steady_clock;

// The open Safe.
struct SafeKey {
  KeyBytes key;                    // the master key
  std::int64_t root_id = 0;        // the Safe's root folder on the disk
  SafeClock::time_point last_use;  // set at unlock, renewed by every guarded command
};

struct SafeState {
  std::mutex mutex;
  std::optional<SafeKey> key;  // guarded by mutex; none: the Safe is closed
  // Stopped by every lock and logout, then replaced: an unlock holds a token of the source as
  // it was when the unlock was asked for, so one asked before a lock or logout stops its
  // derivation and never opens the Safe after it. Guarded by mutex.
  std::stop_source closing;
  // The monotonic clock of the idle lock; tests put their own in before any use.
  std::function<SafeClock::time_point()> now = [] { return SafeClock::now(); };
  // The uploads and downloads under way and the outcomes that no page has shown yet; under a
  // lock of its own.
  SafeTransfers transfers;
};

// The copy of the open Safe that one command works with.
struct OpenSafe {
  KeyBytes key;
  std::int64_t root_id = 0;
};

// A copy of the logged-in client; "Требуется вход" when logged out.
std::expected<Api, std::string> current_session(Shared& shared);

// The key and root for a command, renewing the last use; "«Сейф» закрыт" when no key is
// held or it has been idle for more than 900 s (the key is then forgotten).
std::expected<OpenSafe, std::string> unlocked_key(SafeState& safe);

// Renews the last use when a key is held (upload progress); no idle test.
void touch_safe_activity(SafeState& safe);

// Whether a key is held after forgetting one idle for more than 900 s; never renews.
bool safe_is_open(SafeState& safe);

// Taken when an unlock is asked for: stopped by the next lock or logout.
std::stop_token unlock_ticket(SafeState& safe);

// Makes `key` the open Safe, replacing any held key; unless `asked` (the unlock's ticket) has
// been stopped meanwhile: then the key is zeroed, the Safe stays as it is, and false.
bool keep_safe_key(SafeState& safe, SafeKey key, const std::stop_token& asked);

// Zeroes the held key and closes the Safe (safe_lock, logout); unlocks asked for before are
// stopped. Closing a closed Safe does only the latter.
void forget_safe_key(SafeState& safe);

}  // namespace orvella
