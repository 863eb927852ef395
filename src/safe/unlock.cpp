#include "safe/unlock.hpp"

#include "api/endpoints.hpp"
#include "safe/safe_texts.hpp"
#include "vault/key_wrap.hpp"

namespace orvella {

std::string safe_status_json(const SafeStatus& status) {
  return std::string("{\"enabled\":") + (status.enabled ? "true" : "false") + ",\"open\":" +
         (status.open ? "true" : "false") + "}";
}

std::expected<SafeKey, std::string> safe_unlock_task(const Api& api, const std::string& secret, bool recovery,
                                                     const std::function<SafeClock::time_point()>& now,
                                                     const std::stop_token& asked) {
  const auto vault = get_vault(api);
  if (!vault) return std::unexpected(api_error_message(vault.error()));
  if (!*vault) return std::unexpected(std::string(safe_texts::kNotEnabled));
  const VaultKeys& keys = **vault;

  std::optional<KeyBytes> master;
  if (recovery) {
    if (auto kek = decode_recovery_key(secret)) master = unwrap_key(*kek, keys.recovery_iv, keys.recovery_wrapped);
    if (!master) return std::unexpected(std::string(safe_texts::kWrongRecoveryKey));
  } else {
    if (auto kek = derive_phrase_key(secret, keys.salt, keys.iterations, asked)) {
      master = unwrap_key(*kek, keys.iv, keys.wrapped);
      kek->wipe();
    }
    // A lock or logout stopped the derivation: the phrase was not tried to the end.
    if (!master && asked.stop_requested()) return std::unexpected(std::string(safe_texts::kUnlockStopped));
    if (!master) return std::unexpected(std::string(safe_texts::kWrongPhrase));
  }
  return SafeKey{*master, keys.root_id, now()};
}

std::expected<SafeStatus, std::string> safe_state(Shared& shared, SafeState& safe) {
  const auto api = current_session(shared);
  if (!api) return std::unexpected(api.error());
  // Decided before the server call, which may take long.
  const bool open = safe_is_open(safe);
  const auto vault = get_vault(*api);
  if (!vault) return std::unexpected(api_error_message(vault.error()));
  return SafeStatus{vault->has_value(), open};
}

std::expected<void, std::string> safe_unlock(Shared& shared, SafeState& safe, const std::string& secret,
                                             bool recovery, const std::stop_token& asked) {
  // Asked for before a lock or logout that came while it waited for its turn.
  if (asked.stop_requested()) return std::unexpected(std::string(safe_texts::kUnlockStopped));
  const auto api = current_session(shared);
  if (!api) return std::unexpected(api.error());
  auto key = safe_unlock_task(*api, secret, recovery, safe.now, asked);
  if (!key) return std::unexpected(key.error());
  if (!keep_safe_key(safe, std::move(*key), asked)) return std::unexpected(std::string(safe_texts::kUnlockStopped));
  return {};
}

void safe_lock(SafeState& safe) { forget_safe_key(safe); }

}  // namespace orvella
