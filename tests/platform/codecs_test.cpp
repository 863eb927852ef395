#include "platform/codecs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text.hpp"

namespace orvella {
namespace {

TEST(Base64, StandardRoundTripsAndRequiresCanonicalPadding) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                    std::string("foob"), std::string("fooba"), std::string("foobar"),
                                    std::string("\xFF\xFE\x00", 3)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"", ""},
      {"Zm9vYg", std::nullopt},      // unpadded
      {"Zm9vYg=", std::nullopt},     // short padding
      {"Zm9vYg===", std::nullopt},   // too much padding
      {"Zm9vYh==", std::nullopt},    // unused bits set
      {"Zm9v\nYg==", std::nullopt},  // a line break
      {"Zm=vYg==", std::nullopt},    // "=" inside
      {"-_8=", std::nullopt},        // URL-safe letters
      {"====", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, UrlSafeHasNoPadding) {
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xFB\xFF");
  EXPECT_EQ(base64url_decode(base64url_encode("foobar!")), "foobar!");
  for (const char* bad : {"-_8=", "+/8", "Zm9vY", "Zm9vYh", "a b"}) EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

TEST(Base32, SkipsEverythingOutsideTheAlphabetAndDropsLeftoverBits) {
  // RFC 4648 test vector "foobar" = "MZXW6YTBOI======".
  EXPECT_EQ(base32_decode_lenient("MZXW6YTBOI======"), "foobar");
  EXPECT_EQ(base32_decode_lenient("mzxw6ytb"), "");  // lower case is not the alphabet: only "6" counts
  EXPECT_EQ(base32_decode_lenient("MZXW-6YTB OI\n=="), "foobar");
  EXPECT_EQ(base32_decode_lenient("M0Z1X8W9"), "fo");  // 0, 1, 8, 9 skipped; 20 bits give 2 bytes
  EXPECT_EQ(base32_decode_lenient("Ü"), "");
}

TEST(UnicodeForms, NfcComposesCanonicallyOnly) {
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");                // e + combining acute -> é
  EXPECT_EQ(nfc("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(nfc("\xEF\xBD\x81"), "\xEF\xBD\x81");         // full-width a stays
  EXPECT_EQ(nfc("\xEF\xAC\x81"), "\xEF\xAC\x81");         // the ligature fi stays
  EXPECT_EQ(nfc(" й "), " й ");                            // nothing trimmed
  EXPECT_EQ(nfc("\xD0\xB8\xCC\x86"), "й");                 // и + breve -> й
}

TEST(UnicodeForms, FullCaseMappings) {
  EXPECT_EQ(to_upper_full("abc-ß-ё"), "ABC-SS-Ё");
  EXPECT_EQ(to_upper_full("\xC5\xBF"), "S");  // long s upper-cases to an ASCII letter
  EXPECT_EQ(to_lower_full("Отчёт.PDF"), "отчёт.pdf");
  EXPECT_EQ(to_lower_full("İ"), "i\xCC\x87");  // full mapping, not Turkish
  EXPECT_TRUE(is_utf8("Сейф"));
  EXPECT_FALSE(is_utf8("\xC3("));
}

}  // namespace
}  // namespace orvella
