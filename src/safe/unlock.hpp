// The Safe's state commands: `safe_state` (is a Safe enabled for the account, is it open
// here), `safe_unlock` with the pass phrase or the recovery key, and `safe_lock`. Called by
// the command dispatcher: `safe_state` and the start of an unlock run as tasks on the core's
// pool, an unlock's phrase derivation on a thread of its own.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "api/api.hpp"
#include "api/records.hpp"
#include "safe/safe_state.hpp"

namespace orvella {

struct SafeStatus {
  bool enabled = false;  // the account has a Safe
  bool open = false;     // its key is held here
};

// {"enabled":…,"open":…}
std::string safe_status_json(const SafeStatus& status);

// What is left of a phrase unlock once the key record is in: the derivation of the phrase's
// key, which takes as many rounds as the record asks for.
struct PhraseDerivation {
  VaultKeys keys;
  std::string phrase;
};

std::expected<SafeStatus, std::string> safe_state(Shared& shared, SafeState& safe);

// An unlock up to its long part: the session and the account's key record. The recovery route
// needs no rounds and ends here, the Safe opened (none given back); the phrase route gives
// back its derivation, for finish_unlock. `asked` is the unlock's ticket (unlock_ticket), taken
// when the page asked: once a lock or logout has stopped it, the unlock ends as soon as it can
// and never opens the Safe.
std::expected<std::optional<PhraseDerivation>, std::string> begin_unlock(Shared& shared, SafeState& safe,
                                                                         const std::string& secret, bool recovery,
                                                                         const std::stop_token& asked);
// Derives the phrase's key and opens the Safe with it. A stop of `asked` or of `quitting` (the
// program winding down) ends the rounds with "Открытие «Сейфа» отменено".
std::expected<void, std::string> finish_unlock(SafeState& safe, PhraseDerivation derivation,
                                               const std::stop_token& asked, const std::stop_token& quitting);
// Both halves on the calling thread.
std::expected<void, std::string> safe_unlock(Shared& shared, SafeState& safe, const std::string& secret,
                                             bool recovery, const std::stop_token& asked);
void safe_lock(SafeState& safe);

}  // namespace orvella
