// The Safe's master key as the server keeps it: wrapped (sealed with AES-256-GCM) under a
// key-encryption key from the pass phrase (PBKDF2 over its NFC form) and under the recovery
// key (52 Base32 letters). Used by unlocking and by the reference server's test records.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vault/crypto.hpp"

namespace orvella {

// PBKDF2-HMAC-SHA256 of the phrase in Normalization Form C (nothing trimmed, case kept) over
// the Base64 salt. None for 0 rounds, a salt that is not canonical Base64, or when `stop` is
// requested while the rounds run.
std::optional<KeyBytes> derive_phrase_key(std::string_view phrase, std::string_view salt_base64,
                                          std::uint32_t iterations, const std::stop_token& stop = {});

// The 32 bytes spelt by the recovery key: upper-cased, every character outside the Base32
// alphabet skipped, exactly 52 letters required.
std::optional<KeyBytes> decode_recovery_key(std::string_view text);

// Opens the Base64 wrapped master key with its Base64 nonce; none unless it opens and holds
// exactly 32 bytes.
std::optional<KeyBytes> unwrap_key(const KeyBytes& kek, std::string_view nonce_base64, std::string_view wrapped_base64);

}  // namespace orvella
