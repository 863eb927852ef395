/*
 * Checks the text helpers. lossy_utf8 and is_utf8 are run on valid and broken UTF-8, and
 * trim_unicode on Unicode white space. parse_i64 and format_i64 are run on signed 64-bit decimals,
 * and utf8_length and utf8_prefix count code points rather than bytes.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvella {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartAndIsUtf8TellsWhetherThereIsOne) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Отчёт.docx", "Отчёт.docx"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // a truncated three-byte sequence is one replacement, not two
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
      // overlong and surrogate forms are invalid byte by byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // is_utf8 must be true exactly where lossy_utf8 changes nothing, so one table checks both; the
    // embedded NUL case shows that a zero byte counts as valid.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode("  https://disk.example \t\r\n"), "https://disk.example");
  // no-break space, ideographic space, line separator
  EXPECT_EQ(trim_unicode("\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_unicode(" \t "), "");
  EXPECT_EQ(trim_unicode("Папка"), "Папка");
  // zero-width space is not white space
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
}

TEST(Decimal, ReadsOnlyPlainSignedIntegers) {
  // Only an optional single sign followed by digits is accepted. The limit cases show the whole
  // int64 range is read, and one past the maximum is rejected rather than wrapped.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_i64(text), want) << text;
}

TEST(Decimal, WritesWithoutPlusOrLeadingZeros) {
  EXPECT_EQ(format_i64(0), "0");
  EXPECT_EQ(format_i64(-5), "-5");
  EXPECT_EQ(format_i64(120), "120");
  EXPECT_EQ(format_i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Utf8Length, CountsCodePoints) {
  // Each Cyrillic letter here takes two bytes, so these six code points span eleven bytes; a count
  // in bytes would fail.
  EXPECT_EQ(utf8_length("Отчёт/"), 6u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  EXPECT_EQ(utf8_prefix("Отчёт/", 3), "Отч");
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
}

}  // namespace
}  // namespace orvella
