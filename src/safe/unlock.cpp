/*
 * Carries out the Safe's state commands against the session and the account's key record fetched
 * from the server. An unlock runs in two halves. begin_unlock checks the stop ticket, fetches the
 * record, and either opens the Safe at once with the recovery key or hands back a
 * PhraseDerivation. finish_unlock then derives the phrase's key and unwraps the master key. Both
 * halves end in keep, so a lock or logout that stopped `asked` is honoured at the very last step.
 */
#include "safe/unlock.hpp"

#include "api/endpoints.hpp"
#include "safe/safe_texts.hpp"
#include "vault/key_wrap.hpp"

namespace orvella {

namespace {

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Makes the new key the open Safe unless the unlock was stopped meanwhile.
std::expected<void, std::string> keep(SafeState& safe, SafeKey key, const std::stop_token& asked) {
  if (!keep_safe_key(safe, std::move(key), asked)) return fail(safe_texts::kUnlockStopped);
  return {};
}

}  // namespace

// Built by hand because the only values are two booleans and nothing needs escaping; an enabled
// but closed Safe gives {"enabled":true,"open":false}.
std::string safe_status_json(const SafeStatus& status) {
  return std::string("{\"enabled\":") + (status.enabled ? "true" : "false") + ",\"open\":" +
         (status.open ? "true" : "false") + "}";
}

std::expected<SafeStatus, std::string> safe_state(Shared& shared, SafeState& safe) {
  const auto api = current_session(shared);
  if (!api) return std::unexpected(api.error());
  // Decided before the server call, which may take long.
  const bool open = safe_is_open(safe);
  const auto vault = get_vault(*api);
  if (!vault) return std::unexpected(api_error_message(vault.error()));
  // The record itself is optional: present means the account has a Safe, whatever `open` says
  // about this machine.
  return SafeStatus{vault->has_value(), open};
}

std::expected<std::optional<PhraseDerivation>, std::string> begin_unlock(Shared& shared, SafeState& safe,
                                                                         const std::string& secret, bool recovery,
                                                                         const std::stop_token& asked) {
  // Asked for before a lock or logout that came while it waited for a thread.
  if (asked.stop_requested()) return fail(safe_texts::kUnlockStopped);
  const auto api = current_session(shared);
  if (!api) return std::unexpected(api.error());
  auto vault = get_vault(*api);
  if (!vault) return std::unexpected(api_error_message(vault.error()));
  // An empty record means the account never enabled a Safe.
  if (!*vault) return fail(safe_texts::kNotEnabled);
  VaultKeys& keys = **vault;
  // Phrase route: no key work happens here; the record and phrase move into the derivation so the
  // slow rounds can run elsewhere.
  if (!recovery) return PhraseDerivation{std::move(keys), secret};

  std::optional<KeyBytes> master;
  // A recovery key that does not decode and one that fails to unwrap both leave master empty, so
  // both give the same error.
  if (auto kek = decode_recovery_key(secret)) master = unwrap_key(*kek, keys.recovery_iv, keys.recovery_wrapped);
  if (!master) return fail(safe_texts::kWrongRecoveryKey);
  if (auto kept = keep(safe, SafeKey{*master, keys.root_id, safe.now()}, asked); !kept) {
    return std::unexpected(kept.error());
  }
  // nullopt tells the caller the Safe is already open and no second half follows.
  return std::nullopt;
}

std::expected<void, std::string> finish_unlock(SafeState& safe, PhraseDerivation derivation,
                                               const std::stop_token& asked, const std::stop_token& quitting) {
  // Either stop ends the rounds.
  std::stop_source stop;
  // If either token is already stopped, the callback runs during construction, so the derivation
  // sees the stop before its first round.
  const std::stop_callback on_lock(asked, [&stop] { stop.request_stop(); });
  const std::stop_callback on_quit(quitting, [&stop] { stop.request_stop(); });
  const VaultKeys& keys = derivation.keys;
  std::optional<KeyBytes> master;
  if (auto kek = derive_phrase_key(derivation.phrase, keys.salt, keys.iterations, stop.get_token())) {
    master = unwrap_key(*kek, keys.iv, keys.wrapped);
    // The derived key is wiped right after its one use, whether or not the unwrap succeeded.
    kek->wipe();
  }
  // The derivation was stopped: the phrase was not tried to the end.
  if (!master && stop.stop_requested()) return fail(safe_texts::kUnlockStopped);
  if (!master) return fail(safe_texts::kWrongPhrase);
  // `asked` is checked once more here, so a lock that arrives after the rounds end still keeps the
  // Safe closed.
  return keep(safe, SafeKey{*master, keys.root_id, safe.now()}, asked);
}

std::expected<void, std::string> safe_unlock(Shared& shared, SafeState& safe, const std::string& secret,
                                             bool recovery, const std::stop_token& asked) {
  auto begun = begin_unlock(shared, safe, secret, recovery, asked);
  if (!begun) return std::unexpected(begun.error());
  if (!*begun) return {};
  // A default-constructed stop_token can never be stopped, so on this path only `asked` ends the
  // rounds.
  return finish_unlock(safe, std::move(**begun), asked, std::stop_token());
}

void safe_lock(SafeState& safe) { forget_safe_key(safe); }

}  // namespace orvella
