/*
 * Wraps OpenSSL's EVP interfaces for the Safe. AES-256-GCM uses one cipher fetched once and two
 * contexts per AeadKey, one for sealing and one for opening. Each context is keyed at construction
 * and given a new nonce per message. PBKDF2 runs over an HMAC-SHA256 context and counts its own
 * rounds so that it can stop early. Setup and encryption failures end the process through
 * crypto_failure, while a failed tag check on opening comes back as false or none.
 */
#include "vault/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvella {

namespace {

// Aborts instead of returning, so callers never handle a missing cipher, MAC or random source.
[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "Шифрование «Сейфа» недоступно: %s\n", what);
  std::abort();
}

const EVP_CIPHER* aes_256_gcm() {
  // The function-local static is fetched on first use and shared by every context. A failed fetch
  // stays null, so every later call aborts too.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) crypto_failure("AES-256-GCM");
  return cipher;
}

EVP_CIPHER_CTX* keyed_context(const KeyBytes& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Keys the context once with no IV. seal and open_begin later supply only the nonce and reuse
  // the keyed context for each message.
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
    crypto_failure("AES-256-GCM");
  }
  return ctx;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::optional<KeyBytes> KeyBytes::from(std::string_view bytes) {
  // Exactly 32 bytes are required; 31 or 33 give none rather than being truncated or padded.
  if (bytes.size() != kKeyBytes) return std::nullopt;
  KeyBytes key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

void KeyBytes::wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

void wipe_text(std::string& text) {
  // OPENSSL_cleanse is used because its writes are not removed as dead stores the way a plain fill
  // can be.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

void random_bytes(unsigned char* out, std::size_t count) {
  // RAND_bytes takes an int count, so a count above INT_MAX is refused before the cast.
  if (count > INT_MAX || RAND_bytes(out, static_cast<int>(count)) != 1) crypto_failure("random source");
}

std::string random_text(std::size_t count) {
  std::string out(count, '\0');
  random_bytes(reinterpret_cast<unsigned char*>(out.data()), count);
  return out;
}

KeyBytes random_key() {
  KeyBytes key;
  random_bytes(key.data(), kKeyBytes);
  return key;
}

AeadKey::AeadKey(const KeyBytes& key) : seal_ctx_(keyed_context(key, true)), open_ctx_(keyed_context(key, false)) {}

AeadKey::~AeadKey() {
  EVP_CIPHER_CTX_free(seal_ctx_);
  EVP_CIPHER_CTX_free(open_ctx_);
}

void AeadKey::seal(std::string_view nonce, std::string_view plain, std::optional<unsigned char> aad, char* out) {
  if (nonce.size() != kNonceBytes || plain.size() > INT_MAX) std::abort();  // a caller's error, never input
  auto* o = reinterpret_cast<unsigned char*>(out);
  int n = 0;
  // Null cipher and key keep the ones set at construction, so only the nonce changes. GCM's
  // default IV length of 12 matches kNonceBytes.
  bool ok = EVP_EncryptInit_ex(seal_ctx_, nullptr, nullptr, nullptr, bytes(nonce)) == 1;
  // A null output buffer makes this update associated data: the one byte is authenticated but not
  // encrypted.
  if (ok && aad) ok = EVP_EncryptUpdate(seal_ctx_, nullptr, &n, &*aad, 1) == 1;
  // GCM writes as many bytes as it reads, so the ciphertext fills out[0, plain.size()). An empty
  // plaintext skips the call.
  if (ok && !plain.empty()) ok = EVP_EncryptUpdate(seal_ctx_, o, &n, bytes(plain), static_cast<int>(plain.size())) == 1;
  // Final adds no bytes in GCM, so out + plain.size() stays free for the tag written next.
  if (ok) ok = EVP_EncryptFinal_ex(seal_ctx_, o + plain.size(), &n) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(seal_ctx_, EVP_CTRL_GCM_GET_TAG, kTagBytes, o + plain.size()) == 1;
  if (!ok) crypto_failure("AES-256-GCM seal");
}

// The string is sized to plain.size() + 16 so the pointer overload writes in place; a 5-byte
// plaintext gives 21 bytes.
std::string AeadKey::seal(std::string_view nonce, std::string_view plain, std::optional<unsigned char> aad) {
  std::string out(plain.size() + kTagBytes, '\0');
  seal(nonce, plain, aad, out.data());
  return out;
}

bool AeadKey::open(std::string_view nonce, std::string_view sealed, std::optional<unsigned char> aad, char* out) {
  // Wrong sizes are treated as input here and give false. open_begin would abort on a wrong nonce
  // instead.
  if (nonce.size() != kNonceBytes || sealed.size() < kTagBytes || sealed.size() - kTagBytes > INT_MAX) return false;
  const std::size_t length = sealed.size() - kTagBytes;
  open_begin(nonce, aad);
  // out receives plaintext before the tag is checked, and it must be treated as unusable unless
  // open_finish gives true.
  open_update(sealed.substr(0, length), out);
  return open_finish(sealed.substr(length));
}

void AeadKey::open_begin(std::string_view nonce, std::optional<unsigned char> aad) {
  if (nonce.size() != kNonceBytes) std::abort();  // a caller's error, never input
  int n = 0;
  bool ok = EVP_DecryptInit_ex(open_ctx_, nullptr, nullptr, nullptr, bytes(nonce)) == 1;
  if (ok && aad) ok = EVP_DecryptUpdate(open_ctx_, nullptr, &n, &*aad, 1) == 1;
  if (!ok) crypto_failure("AES-256-GCM open");
}

void AeadKey::open_update(std::string_view cipher, char* out) {
  int n = 0;
  if (cipher.empty()) return;
  if (cipher.size() > INT_MAX ||
      EVP_DecryptUpdate(open_ctx_, reinterpret_cast<unsigned char*>(out), &n, bytes(cipher),
                        static_cast<int>(cipher.size())) != 1) {
    crypto_failure("AES-256-GCM open");
  }
}

bool AeadKey::open_finish(std::string_view tag) {
  if (tag.size() != kTagBytes) return false;
  // The tag is only read by OpenSSL; the cast drops a const that the interface lacks.
  auto* t = const_cast<unsigned char*>(bytes(tag));
  unsigned char none[1];
  int n = 0;
  // The expected tag is set first. DecryptFinal_ex then compares it with the computed one and
  // fails on a mismatch.
  return EVP_CIPHER_CTX_ctrl(open_ctx_, EVP_CTRL_GCM_SET_TAG, kTagBytes, t) == 1 &&
         EVP_DecryptFinal_ex(open_ctx_, none, &n) == 1;
}

std::optional<std::string> AeadKey::open(std::string_view nonce, std::string_view sealed,
                                         std::optional<unsigned char> aad) {
  if (sealed.size() < kTagBytes) return std::nullopt;
  std::string out(sealed.size() - kTagBytes, '\0');
  if (!open(nonce, sealed, aad, out.data())) {
    // Partial plaintext from a failed open is wiped before the string is dropped.
    wipe_text(out);
    return std::nullopt;
  }
  return out;
}

std::optional<KeyBytes> pbkdf2_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                                      const std::stop_token& stop) {
  // Only block index 1 is computed, giving 32 bytes, which is the key length.
  if (iterations == 0) return std::nullopt;
  // One block of output: T = U1 ^ U2 ^ ... ^ Uc, where U1 = HMAC(password, salt || 00000001)
  // and each further U is the HMAC of the one before. The rounds are counted here rather than
  // inside OpenSSL's own PBKDF2 so that a stop request ends them.
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> mac(hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr,
                                                                      &EVP_MAC_CTX_free);
  // The context holds its own reference to the MAC, so the fetched handle can be released here.
  EVP_MAC_free(hmac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // An empty password is a key of no bytes, which OpenSSL takes only through a pointer.
  const unsigned char none = 0;
  const unsigned char* secret = password.empty() ? &none : bytes(password);
  if (mac == nullptr || EVP_MAC_init(mac.get(), secret, password.size(), params) != 1) crypto_failure("HMAC-SHA256");
  std::array<unsigned char, kKeyBytes> u{};
  std::size_t length = 0;
  const unsigned char block[4] = {0, 0, 0, 1};
  bool ok = EVP_MAC_update(mac.get(), bytes(salt), salt.size()) == 1 && EVP_MAC_update(mac.get(), block, 4) == 1 &&
            EVP_MAC_final(mac.get(), u.data(), &length, u.size()) == 1;
  KeyBytes key;
  std::copy(u.begin(), u.end(), key.data());
  // round is 64-bit, so round <= iterations cannot wrap when iterations is the largest uint32
  // value.
  for (std::uint64_t round = 2; ok && round <= iterations; ++round) {
    // A stop request ends the rounds; a null key starts the HMAC again with the key it has.
    ok = (round % 4096 != 0 || !stop.stop_requested()) && EVP_MAC_init(mac.get(), nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(mac.get(), u.data(), u.size()) == 1 &&
         EVP_MAC_final(mac.get(), u.data(), &length, u.size()) == 1;
    // Each U is folded into the key as it is made. With iterations equal to 1 the loop never runs,
    // and the key is U1.
    for (std::size_t i = 0; i < kKeyBytes; ++i) key.data()[i] ^= u[i];
  }
  OPENSSL_cleanse(u.data(), u.size());
  // On a stop or a MAC failure the partly folded key is discarded, and its destructor wipes it.
  if (!ok) return std::nullopt;
  return key;
}

}  // namespace orvella
