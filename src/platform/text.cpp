/*
 * Checks and repairs UTF-8 with its own byte-range rules in valid_sequence. The repaired text then
 * goes to ICU through UTF-16 for NFC, full case mapping and white-space trimming. Every ICU path
 * starts from lossy_utf8, so ICU sees only valid input, and a failed conversion step yields an
 * empty string. The counting, prefix and integer helpers work directly on bytes.
 */
#include "platform/text.hpp"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace orvella {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; on an invalid
// sequence *consumed is the length of its maximal valid prefix (at least 1), so that
// each maximal invalid subpart becomes one replacement character.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* consumed) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  *consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the second byte. They reject overlong forms (E0 needs A0 or more, F0
  // needs 90 or more), surrogates (ED stops at 9F) and values above U+10FFFF (F4 stops at 8F).
  // Leads C0, C1 and F5 upward are never valid.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    // Example: E2 82 41 fails at its third byte with consumed at 2. E2 82 becomes one replacement,
    // and 41 is read next.
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    *consumed = k + 1;
  }
  return need;
}

// UTF-8 to UTF-16 and back, through ICU; the input is made valid first.
std::u16string to_utf16(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  // UTF-16 never needs more units than UTF-8 has bytes, so this size always fits.
  std::u16string out(valid.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string to_utf8(std::u16string_view text) {
  // A UTF-16 unit gives at most three bytes, and a surrogate pair's two units give four. An
  // exactly full buffer draws only a warning, which U_SUCCESS accepts.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
              &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// Runs an ICU conversion that writes into a buffer, growing the buffer once when the first
// size was too small.
template <class Convert>
std::u16string convert_utf16(const std::u16string& in, Convert&& convert) {
  // Example: upper-casing twenty 'ß' needs 40 units, but the first buffer holds 36. ICU reports
  // overflow with 40, and the second call fits.
  std::u16string out(in.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = convert(out.data(), static_cast<int32_t>(out.size()), &status);
  }
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
  const std::u16string in = to_utf16(text);
  // If ICU cannot give its NFC data, the input comes back repaired but not normalised.
  if (U_FAILURE(status)) return lossy_utf8(text);
  return to_utf8(convert_utf16(in, [&](char16_t* out, int32_t capacity, UErrorCode* error) {
    return unorm2_normalize(normalizer, in.data(), static_cast<int32_t>(in.size()), out, capacity, error);
  }));
}

std::string to_upper_full(std::string_view text) {
  const std::u16string in = to_utf16(text);
  return to_utf8(convert_utf16(in, [&](char16_t* out, int32_t capacity, UErrorCode* error) {
    // An empty locale name selects ICU's root rules, so no language-specific mapping applies.
    return u_strToUpper(out, capacity, in.data(), static_cast<int32_t>(in.size()), "", error);
  }));
}

std::string to_lower_full(std::string_view text) {
  const std::u16string in = to_utf16(text);
  return to_utf8(convert_utf16(in, [&](char16_t* out, int32_t capacity, UErrorCode* error) {
    return u_strToLower(out, capacity, in.data(), static_cast<int32_t>(in.size()), "", error);
  }));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed;
    std::size_t n = valid_sequence(bytes, i, &consumed);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed;
    const std::size_t n = valid_sequence(bytes, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string trim_unicode(std::string_view text) {
  std::string s = lossy_utf8(text);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, len, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = len;
  // The backward scan stops at begin, so text made only of white space gives an empty string.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (!u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  // '+' is cut from text itself because from_chars refuses a leading plus. '-' stays for
  // from_chars and is skipped only in the digit check. So "+7" gives 7, while "+-7" and "-" give
  // none.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    digits = text;
  } else if (!text.empty() && text.front() == '-') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value outside the signed 64-bit range fails here with result_out_of_range.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_i64(std::int64_t value) {
  // The longest value is the minimum, 20 characters with its sign, so to_chars always has room.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, ptr);
}

std::string_view utf8_prefix(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  // Example: "héllo" with 2 characters. The lead bytes at 0 and 1 bring seen to 2, and the lead
  // byte at 3 meets seen == 2, so "hé" (three bytes) is returned. With 0 characters the result is
  // empty.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a character starts the next one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == characters) return text.substr(0, i);
  }
  return text;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace orvella
