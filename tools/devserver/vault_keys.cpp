/*
 * Builds the Safe's key record by decoding the recovery key, drawing a fresh salt, and deriving a
 * phrase key with PBKDF2. It then seals one new random master key twice, once under each key, each
 * time with its own nonce. It returns the record together with the master key.
 */
#include "vault_keys.hpp"

#include "platform/codecs.hpp"
#include "vault/key_wrap.hpp"

namespace orvella::devserver {

namespace {

// The master key sealed under `kek` with a new nonce, both as Base64.
std::pair<std::string, std::string> wrap(const KeyBytes& kek, const KeyBytes& master) {
  const std::string nonce = random_text(kNonceBytes);
  return {base64_encode(nonce), base64_encode(AeadKey(kek).seal(nonce, master.view()))};
}

}  // namespace

std::expected<VaultSeed, std::string> make_vault_keys(std::string_view phrase, std::string_view recovery_key,
                                                      std::int64_t root_id, std::uint32_t iterations) {
  const auto recovery = decode_recovery_key(recovery_key);
  if (!recovery) return std::unexpected(std::string("the recovery key does not spell 32 bytes"));
  // The Base64 text itself, not the 16 raw bytes, is both what derivation receives and what the
  // record stores.
  const std::string salt = base64_encode(random_text(16));
  const auto phrase_key = derive_phrase_key(phrase, salt, iterations);
  if (!phrase_key) return std::unexpected(std::string("PBKDF2 needs at least one round"));
  const KeyBytes master = random_key();
  const auto [iv, wrapped] = wrap(*phrase_key, master);
  const auto [recovery_iv, recovery_wrapped] = wrap(*recovery, master);
  nlohmann::json record = {{"iterations", iterations}, {"salt", salt},
                           {"iv", iv},                 {"wrapped", wrapped},
                           {"recovery_iv", recovery_iv}, {"recovery_wrapped", recovery_wrapped},
                           {"root_id", root_id}};
  return VaultSeed{std::move(record), master};
}

std::string new_recovery_key() {
  // Each random byte is reduced modulo 32. Since 256 is a multiple of 32, every letter is equally
  // likely. A dash goes before every fourth letter after the first, giving 13 groups and 64
  // characters.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const std::string noise = random_text(52);
  std::string out;
  for (std::size_t i = 0; i < noise.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += '-';
    out += kAlphabet[static_cast<unsigned char>(noise[i]) % 32];
  }
  return out;
}

}  // namespace orvella::devserver
