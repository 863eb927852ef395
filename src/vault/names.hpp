// Encrypted names: the form in which the name of every item inside the Safe is stored on the
// disk. Used by the Safe's browsing, upload and download commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vault/crypto.hpp"

namespace orvella {

// URL-safe Base64 without padding of a random nonce, the sealed UTF-8 name and its tag.
// Every call gives a different text.
std::string encrypt_name(const KeyBytes& master, std::string_view name);

// The name, or none when the text is not an encrypted name under this master key (trailing
// "=" are allowed). A decrypted name is outside input: callers check it before any use.
std::optional<std::string> decrypt_name(const KeyBytes& master, std::string_view text);

}  // namespace orvella
