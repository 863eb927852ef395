// Logging this computer in to an account (device login, the token kept in the credential
// store, the account remembered in the settings) and logging it out again. Bodies of the
// commands `login` and `logout`.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/backup.hpp"
#include "engine/shared.hpp"
#include "safe/safe_state.hpp"

namespace orvella {

struct LoginRequest {
  std::string server;
  std::string email;
  std::string password;
  std::optional<std::string> totp;
};

// The typed address trimmed and without trailing "/"; none unless it begins with "https://"
// or is plain HTTP to 127.0.0.1 ("http://127.0.0.1" followed by nothing, ":" or "/").
std::optional<std::string> normalize_server_address(std::string_view typed);

// The computer's name as the server is told it: its first 100 characters.
inline constexpr std::size_t kDeviceNameLength = 100;
std::string device_name(std::string_view computer);

// Registers this computer on the account and starts synchronisation and backups. Fails with
// the text the page shows ("need_totp" when the server asks for a code); nothing changes on a
// failure.
std::expected<void, std::string> login(Shared& shared, Backup& backup, const LoginRequest& request);

// Closes the Safe, signs the device out as far as the server can be reached, forgets the
// token, the sync state of both stores and the sync folder, and shows the backups' reset
// state. Never fails.
void logout(Shared& shared, Backup& backup, SafeState& safe);

}  // namespace orvella
