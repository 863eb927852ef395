// Checks minisign signatures (Ed25519, the prehashed "ED" and the legacy "Ed" forms) with
// OpenSSL. The key and the signature arrive as the Base64 text of their whole minisign files,
// as the update manifest and the build settings carry them. Used by the updater.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvella {

// Succeeds when `signature` is a signature of `data` made with the secret key of
// `public_key`, and its trusted comment carries a valid global signature. The failure is an
// English text.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view public_key,
                                                 std::string_view signature);

}  // namespace orvella
