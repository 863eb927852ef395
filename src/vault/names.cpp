/*
 * Seals an item name under the master key with a new random nonce and keeps that nonce in front of
 * the ciphertext, so decrypting needs only the key and the text.
 */
#include "vault/names.hpp"

#include "platform/codecs.hpp"
#include "platform/text.hpp"

namespace orvella {

std::string encrypt_name(const KeyBytes& master, std::string_view name) {
  const std::string nonce = random_text(kNonceBytes);
  AeadKey key(master);
  return base64url_encode(nonce + key.seal(nonce, name));
}

std::optional<std::string> decrypt_name(const KeyBytes& master, std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  const auto bytes = base64url_decode(text);
  // The minimum is 28 bytes: a 12-byte nonce and a 16-byte tag, which is an empty name.
  if (!bytes || bytes->size() < kNonceBytes + kTagBytes) return std::nullopt;
  AeadKey key(master);
  auto name = key.open(std::string_view(*bytes).substr(0, kNonceBytes), std::string_view(*bytes).substr(kNonceBytes));
  if (!name || !is_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace orvella
