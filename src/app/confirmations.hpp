// Deleting items on the disk through the server's confirmation with second factors, and the
// copy of the logged-in client that such commands use. Bodies of `delete_remote`,
// `submit_factor` and `cancel_confirmation`.
#pragma once

#include <expected>
#include <optional>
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

// Answers one factor; wakes the sync worker once the confirmation is "completed". When an item
// it was asked for, deleted on the computer then, is back there (anything stands at its name,
// paused or not, whether or not a pass has seen it) or no longer on the disk where it was, the
// confirmation is withdrawn instead and the call refused with the text that says which.
std::expected<nlohmann::json, std::string> submit_factor(Shared& shared, const std::string& id,
                                                         const std::string& factor, const std::string& code);

// Withdraws a confirmation; every failure is ignored. Gives the text that says why its items
// can no longer be deleted, as submit_factor would refuse with it; none when nothing changed.
std::optional<std::string> cancel_confirmation(Shared& shared, const std::string& id);

}  // namespace orvella
