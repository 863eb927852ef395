/*
 * Encodes bytes as padded standard Base64 or unpadded URL-safe Base64, decodes both strictly, and
 * reads Base32 leniently. Encoding packs three bytes into a 24-bit group and emits four 6-bit
 * characters. Each decoder runs a bit accumulator that gives out a byte whenever eight bits have
 * gathered. It looks each character up in a 256-entry table built at compile time from its
 * alphabet. base64_decode checks and strips the padding, then hands the body to the same unpadded
 * decoder the URL-safe form uses.
 */
#include "platform/codecs.hpp"

#include <array>
#include <cstdint>

namespace orvella {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Byte -> index in `alphabet`, or -1.
constexpr std::array<std::int8_t, 256> index_of(std::string_view alphabet) {
  // Every byte starts as -1, so any character outside the alphabet reads as invalid.
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardIndex = index_of(kStandard);
constexpr auto kUrlSafeIndex = index_of(kUrlSafe);
constexpr auto kBase32Index = index_of(kBase32);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // The padded length, which also covers the shorter unpadded output: 4 bytes give (4 + 2) / 3 * 4
  // = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Only whole three-byte groups go through here; with 5 bytes one group runs, i ends at 3, and 2
  // bytes are left for the tail.
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each char goes through unsigned char first, so a byte of 0x80 or more is not sign-extended
    // into the high bits.
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    // v holds 24 bits, so each shift and mask yields an index from 0 to 63.
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One leftover byte gives two characters plus "==" and two give three plus "="; the missing low
  // bits are zero, so the tail carries no set unused bits.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

// Decodes characters of one alphabet with no padding; a lone last character or set unused
// bits fail.
std::optional<std::string> decode_unpadded(std::string_view text, const std::array<std::int8_t, 256>& index) {
  // A remainder of one character is only 6 bits, less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::int8_t v = index[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Only the low `count` + 8 bits (at most 12) are read, so high bits shifted out of the 32-bit
    // word do no harm.
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // For "QQ", 'Q' is 16: bits becomes 16 << 6 | 16 = 1040 and count 12, so the byte is (1040
      // >> 4) & 0xFF = 65 ('A') and 4 bits remain.
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // The 2 or 4 leftover bits must be zero; with count 0 the mask is 0 and always passes.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::optional<std::string> base64_decode(std::string_view text) {
  // A length that is not a multiple of 4 is refused before padding is looked at.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // The padding must complete the last group exactly: "xx==" or "xxx=".
  const std::string_view body = text.substr(0, text.size() - padding);
  // Each kept "=" must close the last group: "QQ==" leaves a 2-character body, which equals 4 - 2.
  // A third "=" stays in the body and is refused by the table lookup.
  if (padding > 0 && body.size() % 4 != 4 - padding) return std::nullopt;
  return decode_unpadded(body, kStandardIndex);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

// A "=" has no index here, so padded input fails.
std::optional<std::string> base64url_decode(std::string_view text) { return decode_unpadded(text, kUrlSafeIndex); }

std::string base32_decode_lenient(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::int8_t v = kBase32Index[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    // Only the low `count` + 8 bits (at most 12) are ever read, so keeping 16 bits loses nothing.
    bits = (bits << 5 | static_cast<std::uint32_t>(v)) & 0xFFFF;
    count += 5;
    if (count >= 8) {
      count -= 8;
      // For "ME", M is 12 and E is 4: bits becomes 12 << 5 | 4 = 388 and count 10, giving 388 >> 2
      // = 97 ('a').
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // Unlike the Base64 readers, leftover bits are not checked.
  return out;
}

}  // namespace orvella
