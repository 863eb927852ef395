/*
 * Turns the pass phrase or the recovery key into a 32-byte key-encryption key and opens the
 * wrapped master key with it. Intermediate strings that held secrets are wiped before each
 * function returns.
 */
#include "vault/key_wrap.hpp"

#include "platform/codecs.hpp"
#include "platform/text.hpp"

namespace orvella {

std::optional<KeyBytes> derive_phrase_key(std::string_view phrase, std::string_view salt_base64,
                                          std::uint32_t iterations, const std::stop_token& stop) {
  if (iterations == 0) return std::nullopt;
  const auto salt = base64_decode(salt_base64);
  if (!salt) return std::nullopt;
  // NFC makes a phrase typed in composed or decomposed form derive the same key.
  std::string password = nfc(phrase);
  auto key = pbkdf2_sha256(password, *salt, iterations, stop);
  wipe_text(password);
  return key;
}

std::optional<KeyBytes> decode_recovery_key(std::string_view text) {
  std::string upper = to_upper_full(text);
  std::string bytes = base32_decode_lenient(upper);
  // 52 letters give 260 bits: 32 bytes and 4 bits dropped; 51 or 53 letters give 31 or 33.
  auto key = KeyBytes::from(bytes);
  wipe_text(upper);
  wipe_text(bytes);
  return key;
}

std::optional<KeyBytes> unwrap_key(const KeyBytes& kek, std::string_view nonce_base64, std::string_view wrapped_base64) {
  const auto nonce = base64_decode(nonce_base64);
  const auto wrapped = base64_decode(wrapped_base64);
  if (!nonce || !wrapped) return std::nullopt;
  // Opens with no associated data. A wrong key-encryption key and damaged bytes both give none.
  auto plain = AeadKey(kek).open(*nonce, *wrapped);
  if (!plain) return std::nullopt;
  // A plaintext of any length other than 32 gives none.
  auto master = KeyBytes::from(*plain);
  wipe_text(*plain);
  return master;
}

}  // namespace orvella
