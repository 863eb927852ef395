// Deleting items on the disk through the server's confirmation with second factors, and the
// copy of the logged-in client that such commands use. Bodies of `delete_remote`,
// `submit_factor` and `cancel_confirmation`.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "engine/shared.hpp"

namespace orvella {

// A copy of the logged-in client, taken without holding the lock afterwards; fails with
// "Требуется вход" when logged out.
std::expected<Api, std::string> logged_in_api(Shared& shared);

// Asks the server to confirm the deletion of the nodes stored for `paths`; replies the
// server's confirmation unchanged.
std::expected<nlohmann::json, std::string> delete_remote(Shared& shared, const std::vector<std::string>& paths);

// Answers one factor; wakes the sync worker once the confirmation is "completed". Before the
// code is sent, what a deletion of the sync trees deletes is looked at on the computer and on
// the disk (deletion_check): an item deleted on the computer then and back there now, or one
// moved, deleted or changed on the disk since, withdraws the confirmation instead, and the call
// is refused with the text that says which, again for every later code. When the disk cannot be
// asked, the call is refused with the failure and no code is sent.
std::expected<nlohmann::json, std::string> submit_factor(Shared& shared, const std::string& id,
                                                         const std::string& factor, const std::string& code);

// Withdraws a confirmation and forgets it; every failure is ignored.
void cancel_confirmation(Shared& shared, const std::string& id);

// Forgets every open deletion: the stores were reset (logout, a login to another account, another
// sync folder), so nothing they recorded describes the trees any more.
void forget_open_deletions(Shared& shared);

}  // namespace orvella
