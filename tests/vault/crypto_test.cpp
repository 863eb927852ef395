/*
 * Checks the Safe's key and name cryptography against outside references. Phrase keys must equal
 * what the openssl command derives with PBKDF2-SHA256. Sealed bytes must equal an independent
 * AES-256-GCM and openssl's CTR keystream. Encrypted names, recovery-key spellings and key
 * unwrapping are tried with inputs they must accept and inputs they must refuse. Each test calls
 * the vault functions directly, and only the fixed-fill keys from key_of are shared between tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "platform/codecs.hpp"
#include "support/test_support.hpp"
#include "vault/crypto.hpp"
#include "vault/independent_gcm.hpp"
#include "vault/key_wrap.hpp"
#include "vault/names.hpp"
#include "vault_keys.hpp"

namespace orvella::test {
namespace {

// Every byte of the key is the one character. The dereference relies on KeyBytes::from accepting a
// string of exactly kKeyBytes bytes.
KeyBytes key_of(char fill) { return *KeyBytes::from(std::string(kKeyBytes, fill)); }

// "openssl kdf" prints the key as upper-case hex pairs joined by ":".
std::string openssl_pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  // Password and salt go in as hex, so arbitrary bytes such as the salt's 0xFF, spaces or Cyrillic
  // reach openssl unchanged through the shell.
  std::string out = run_command("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + to_hex(password) +
                                " -kdfopt hexsalt:" + to_hex(salt) + " -kdfopt iter:" + std::to_string(iterations) +
                                " PBKDF2");
  std::string hex;
  // Keeping only hex digits, lower-cased, drops the colons and the newline, so 32 key bytes become
  // 64 characters comparable with to_hex.
  for (char c : out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex;
}

TEST(SafeCrypto, PhraseKeyIsPbkdf2OfTheNfcPhraseAsOpensslDerivesIt) {
  const std::string salt = "\x01\x02salt\xFF";
  const std::string composed = "\xC3\xA9tude фраза";      // é precomposed
  const std::string decomposed = "e\xCC\x81tude фраза";   // e + combining acute
  // The reference comes from the composed spelling only, so the decomposed one can reach it only
  // if the phrase is brought to NFC first.
  const std::string expected = openssl_pbkdf2(composed, salt, 1000);
  ASSERT_EQ(expected.size(), 64u);
  for (const std::string& typed : {composed, decomposed}) {
    const auto key = derive_phrase_key(typed, base64_encode(salt), 1000);
    ASSERT_TRUE(key);
    EXPECT_EQ(to_hex(key->view()), expected);
  }
  // The phrase is not trimmed: a trailing space changes the key.
  EXPECT_NE(to_hex(derive_phrase_key(composed + " ", base64_encode(salt), 1000)->view()), expected);
  EXPECT_FALSE(derive_phrase_key(composed, base64_encode(salt), 0));
  // The same salt with its "==" padding is accepted, so only the unpadded spelling is refused.
  EXPECT_FALSE(derive_phrase_key(composed, "AQJzYWx0/w", 1000));  // salt without padding
  // The rounds are counted by the program: one round, an empty phrase, and counts around the
  // rounds at which a stop is looked for.
  for (const auto& [phrase, rounds] : {std::pair<std::string, int>{composed, 1}, {"", 3}, {composed, 4095},
                                       {composed, 4096}, {composed, 8193}}) {
    // The key is dereferenced unchecked, so each of these counts, the empty phrase included, must
    // yield a key.
    EXPECT_EQ(to_hex(derive_phrase_key(phrase, base64_encode(salt), static_cast<std::uint32_t>(rounds))->view()),
              openssl_pbkdf2(phrase, salt, rounds))
        << rounds;
  }
}

// A stop request ends a derivation of any length: then there is no key.
TEST(SafeCrypto, AStopEndsTheDerivation) {
  std::stop_source stopped;
  stopped.request_stop();
  // A token that is already stopped ends a 5000-round derivation with no key.
  EXPECT_FALSE(derive_phrase_key("фраза", base64_encode("salt"), 5000, stopped.get_token()));
  // Under 4096 rounds nothing looks at the stop.
  EXPECT_TRUE(derive_phrase_key("фраза", base64_encode("salt"), 4000, stopped.get_token()));

  std::stop_source stop;
  // The outer optional is set once the thread's call returns, so the test can tell a returned
  // empty result from no result.
  std::optional<std::optional<KeyBytes>> derived;
  std::thread deriving(
      [&] { derived = derive_phrase_key("фраза", base64_encode("salt"), UINT32_MAX, stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.request_stop();
  deriving.join();
  ASSERT_TRUE(derived.has_value());
  EXPECT_FALSE(derived->has_value());
}

TEST(SafeCrypto, SealIsGcmAsOpensslComputesIt) {
  TempFolder dir;
  const KeyBytes key = key_of('k');
  const std::string nonce = "0123456789ab";
  const std::string plain = "Привет, сейф! " + std::string(100, 'x');
  AeadKey aead(key);
  for (std::optional<unsigned char> aad : {std::optional<unsigned char>{}, std::optional<unsigned char>{1}}) {
    const std::string sealed = aead.seal(nonce, plain, aad);
    ASSERT_EQ(sealed.size(), plain.size() + kTagBytes);
    // openssl's CTR from counter block nonce||00000002 gives the ciphertext part, which shows it
    // is plain GCM keystream.
    EXPECT_EQ(sealed.substr(0, plain.size()), openssl_gcm_keystream_xor(dir.path(), key.view(), nonce, plain));
    EXPECT_EQ(sealed, gcm_seal(key.view(), nonce, plain, aad));
    EXPECT_EQ(aead.open(nonce, sealed, aad), plain);
    // Opening with the other associated data fails both ways, so an absent byte and a zero byte
    // are not interchangeable.
    EXPECT_FALSE(aead.open(nonce, sealed, aad ? std::optional<unsigned char>{} : std::optional<unsigned char>{0}));
    std::string flipped = sealed;
    flipped[3] ^= 1;
    EXPECT_FALSE(aead.open(nonce, flipped, aad));
  }
  // Fifteen bytes cannot hold the tag.
  EXPECT_FALSE(aead.open(nonce, std::string(15, 'x')));
  EXPECT_FALSE(aead.open("short", aead.seal(nonce, plain)));
  EXPECT_EQ(aead.open(nonce, aead.seal(nonce, "")), "");
}

TEST(SafeCrypto, NamesAreUrlSafeBase64OfNonceSealedNameAndTag) {
  const KeyBytes master = key_of('m');
  const std::string name = "Отчёт за 2025.pdf";
  const std::string text = encrypt_name(master, name);
  // 28 is the 12-byte nonce plus the 16-byte tag. The name is 24 UTF-8 bytes, so (52*4+2)/3 = 70
  // characters, with no padding.
  EXPECT_EQ(text.size(), ((28 + name.size()) * 4 + 2) / 3);  // ceil((28 + n) * 4 / 3)
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_NE(encrypt_name(master, name), text);
  EXPECT_EQ(decrypt_name(master, text), name);
  EXPECT_EQ(decrypt_name(master, text + "=="), name);
  // 160 bytes: (188*4+2)/3 = 251.
  EXPECT_EQ(encrypt_name(master, std::string(160, 'a')).size(), 251u);

  // The layout, built by hand with a fixed nonce.
  const std::string nonce = "fixed-nonce!";
  const std::string by_hand = base64url_encode(nonce + gcm_seal(master.view(), nonce, name));
  EXPECT_EQ(decrypt_name(master, by_hand), name);
  const std::string standard = base64_encode(nonce + gcm_seal(master.view(), nonce, "a?>"));
  // The assert makes sure the text really has a character that only standard Base64 uses.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
  EXPECT_EQ(decrypt_name(master, standard), std::nullopt);

  EXPECT_EQ(decrypt_name(key_of('o'), text), std::nullopt);
  // 36 characters decode to 27 bytes.
  EXPECT_EQ(decrypt_name(master, text.substr(0, 36)), std::nullopt);  // fewer than 28 bytes
  // A correctly sealed name that is not valid UTF-8 is still refused.
  EXPECT_EQ(decrypt_name(master, base64url_encode(nonce + gcm_seal(master.view(), nonce, "\xC3("))), std::nullopt);
}

TEST(SafeCrypto, RecoveryKeySpellings) {
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";  // 52 letters
  const auto expected = decode_recovery_key(plain);
  ASSERT_TRUE(expected);
  // 52 Base32 letters carry 260 bits, and the key is the first 32 bytes of their decoding.
  EXPECT_EQ(expected->view(), base32_decode_lenient(plain).substr(0, 32));
  for (const std::string& same : {std::string("abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst"),
                                 std::string("ABCD EFGH-IJKL\nMNOP QRST UVWX YZ23 4567 ABCD EFGH IJKL MNOP QRST===="),
                                 std::string("ABCDEFGHIJKLMNOPQR\xC5\xBFTUVWXYZ234567ABCDEFGHIJKLMNOPQRST")}) {
    // Lower case, spaces, hyphens, newlines, trailing padding, and a two-byte non-ASCII character
    // where the S stood all read as the same key.
    EXPECT_EQ(decode_recovery_key(same), expected) << same;
  }
  // 51 or 53 letters are refused, and so are 0 and 8, which are outside the Base32 alphabet.
  for (const std::string& wrong : {plain.substr(1), plain + "A", "0" + plain.substr(1), plain.substr(0, 51) + "8"}) {
    EXPECT_EQ(decode_recovery_key(wrong), std::nullopt) << wrong;
  }
}

TEST(SafeCrypto, UnwrapNeedsTheRightKeyAndExactly32Bytes) {
  auto seed = devserver::make_vault_keys("фраза", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST", 7, 10);
  ASSERT_TRUE(seed);
  const auto& record = seed->record;
  const auto kek = derive_phrase_key("фраза", record["salt"].get<std::string>(), 10);
  ASSERT_TRUE(kek);
  EXPECT_EQ(unwrap_key(*kek, record["iv"].get<std::string>(), record["wrapped"].get<std::string>()), seed->master);
  EXPECT_EQ(unwrap_key(key_of('x'), record["iv"].get<std::string>(), record["wrapped"].get<std::string>()),
            std::nullopt);
  const std::string nonce(12, 'n');
  // This 31-byte key is properly sealed, so its tag is valid and only the length rule can refuse
  // it.
  const std::string short_key = base64_encode(gcm_seal(kek->view(), nonce, std::string(31, 'k')));
  EXPECT_EQ(unwrap_key(*kek, base64_encode(nonce), short_key), std::nullopt);
  EXPECT_EQ(unwrap_key(*kek, base64_encode("eleven-byte"), record["wrapped"].get<std::string>()), std::nullopt);
}

}  // namespace
}  // namespace orvella::test
