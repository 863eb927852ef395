#include "safe/safe_state.hpp"

#include "engine/shared.hpp"
#include "safe/safe_texts.hpp"

namespace orvella {

namespace {

// Forgets a key idle for more than 900 s (exactly 900 s still counts as fresh). Call it
// with the mutex held.
void expire_idle(SafeState& safe, SafeClock::time_point now) {
  if (safe.key && now - safe.key->last_use > SAFE_IDLE_LOCK_SECS) {
    safe.key->key.wipe();
    safe.key.reset();
  }
}

}  // namespace

std::expected<Api, std::string> current_session(Shared& shared) {
  auto api = copy_api(shared);
  if (!api) return std::unexpected(std::string(safe_texts::kLoginRequired));
  return std::move(*api);
}

std::expected<OpenSafe, std::string> unlocked_key(SafeState& safe) {
  const auto now = safe.now();
  std::lock_guard lock(safe.mutex);
  expire_idle(safe, now);
  if (!safe.key) return std::unexpected(std::string(safe_texts::kClosed));
  safe.key->last_use = now;
  return OpenSafe{safe.key->key, safe.key->root_id};
}

void touch_safe_activity(SafeState& safe) {
  const auto now = safe.now();
  std::lock_guard lock(safe.mutex);
  if (safe.key) safe.key->last_use = now;
}

bool safe_is_open(SafeState& safe) {
  const auto now = safe.now();
  std::lock_guard lock(safe.mutex);
  expire_idle(safe, now);
  return safe.key.has_value();
}

std::stop_token unlock_ticket(SafeState& safe) {
  std::lock_guard lock(safe.mutex);
  return safe.closing.get_token();
}

bool keep_safe_key(SafeState& safe, SafeKey key, const std::stop_token& asked) {
  std::lock_guard lock(safe.mutex);
  // Locks and logouts stop the ticket under this mutex: tested here, none can come between.
  const bool kept = !asked.stop_requested();
  if (kept) {
    if (safe.key) safe.key->key.wipe();
    safe.key = key;
  }
  key.key.wipe();
  return kept;
}

void forget_safe_key(SafeState& safe) {
  std::lock_guard lock(safe.mutex);
  if (safe.key) safe.key->key.wipe();
  safe.key.reset();
  safe.closing.request_stop();
  safe.closing = std::stop_source();
}

}  // namespace orvella
