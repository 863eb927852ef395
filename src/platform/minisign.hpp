// Checks minisign signatures (Ed25519 over the BLAKE2b-512 digest of the data, the "ED" form
// that minisign makes by default) with OpenSSL. The key and the signature arrive as the Base64
// text of their whole minisign files, as the update manifest and the build settings carry
// them. Used by the updater.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvella {

// Succeeds when `signature` is a prehashed signature of `data` made with the secret key of
// `public_key`, and its trusted comment carries a valid global signature. The legacy "Ed"
// form, which signs the data itself, is refused: the form is not covered by the global
// signature, so a prehashed signature relabelled as legacy would verify against the 64-byte
// digest as if it were the data. The failure is an English text.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view public_key,
                                                 std::string_view signature);

}  // namespace orvella
