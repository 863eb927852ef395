// The Safe's key record (`VaultKeys`) as the disk's web interface makes it when the user
// enables the Safe: a new master key wrapped under the pass phrase and under the recovery key,
// built with the client's own primitives. Used by DevServer::enable_safe, tests and the demo.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/crypto.hpp"

namespace orvella::devserver {

struct VaultSeed {
  nlohmann::json record;  // VaultKeys
  KeyBytes master;        // what unlocking gives back
};

// Fails when the recovery key does not spell 32 bytes or `iterations` is 0.
std::expected<VaultSeed, std::string> make_vault_keys(std::string_view phrase, std::string_view recovery_key,
                                                      std::int64_t root_id, std::uint32_t iterations);

// 52 random Base32 letters in groups of four joined by "-", as the web interface shows them.
std::string new_recovery_key();

}  // namespace orvella::devserver
