// Byte-to-text codecs of the Safe's records and names: Base64 in the standard alphabet with
// padding and in the URL-safe alphabet without it (RFC 4648 sections 4 and 5), and the lenient
// Base32 reading of recovery keys. Bytes are carried in std::string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvella {

// Standard alphabet, "=" padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet with canonical padding required: the length is a multiple of 4, "=" only
// as the last one or two characters, unused bits of the last character zero. Else none.
std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_encode(std::string_view bytes);
// URL-safe alphabet without padding: any other character (a "=" included), a length that
// leaves a lone character, or non-zero unused bits of the last character give none.
std::optional<std::string> base64url_decode(std::string_view text);

// Every byte that is one of "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567" adds its 5 bits, most
// significant first; every other byte is skipped. Whole bytes come out as they fill; bits left
// over at the end are dropped.
std::string base32_decode_lenient(std::string_view text);

}  // namespace orvella
