// Text helpers used everywhere: lossy UTF-8 decoding of bytes from the system or the
// network, trimming of Unicode white space from typed input, decimal reading and writing of
// signed 64-bit integers as stored in settings and sent in paths, and the Unicode
// normalisation and case mappings of the Safe's pass phrase, recovery key and names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

// Valid UTF-8 is returned unchanged; every maximal invalid subsequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8 as they are.
bool is_utf8(std::string_view bytes);

// Removes the characters with the Unicode White_Space property from both ends.
// The input is read as UTF-8 (lossily); nothing inside the text changes.
std::string trim_unicode(std::string_view text);

// Reads an optional "+" or "-" followed by one or more ASCII digits and nothing else.
// Anything else, or a value outside the signed 64-bit range, gives none.
std::optional<std::int64_t> parse_i64(std::string_view text);

// Decimal text: a leading "-" for negative values, no "+", no leading zeros.
std::string format_i64(std::int64_t value);

// Number of Unicode code points of a UTF-8 text (as SQLite's length() counts).
std::size_t utf8_length(std::string_view text);

// The first `characters` code points of a UTF-8 text (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t characters);

// Normalization Form C (canonical decomposition, then canonical composition). The input is
// read as UTF-8 (lossily).
std::string nfc(std::string_view text);

// The full Unicode upper-case and lower-case mappings, independent of any locale (so "ß"
// becomes "SS"). The input is read as UTF-8 (lossily).
std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

}  // namespace orvella
