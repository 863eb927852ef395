// The Safe's cryptographic primitives on OpenSSL: secret 32-byte keys that wipe themselves,
// the system's secure random source, AES-256-GCM sealing and opening, and PBKDF2 with
// HMAC-SHA256. Used by the Safe's names, file format and key unwrapping.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvella {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// 32 secret bytes (a master key, a key-encryption key or a file key). Every copy overwrites
// its bytes with zeros when it is dropped or wiped.
class KeyBytes {
 public:
  KeyBytes() = default;
  KeyBytes(const KeyBytes&) = default;
  KeyBytes& operator=(const KeyBytes&) = default;
  ~KeyBytes() { wipe(); }

  // The first 32 bytes of `bytes`, which must hold exactly 32.
  static std::optional<KeyBytes> from(std::string_view bytes);
  void wipe();

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  bool operator==(const KeyBytes&) const = default;

 private:
  std::array<unsigned char, kKeyBytes> bytes_{};
};

// Overwrites the bytes of a text that held a secret with zeros.
void wipe_text(std::string& text);

// Fills `out` from the system's secure random source. Without one no Safe name, file or key
// can be made: the program stops with a message.
void random_bytes(unsigned char* out, std::size_t count);
std::string random_text(std::size_t count);  // `count` random bytes
KeyBytes random_key();

// An AES-256-GCM key, set up once and reused for many messages. Sealed form: ciphertext as
// long as the plaintext, then the 16-byte tag. Associated data is empty or one byte.
class AeadKey {
 public:
  explicit AeadKey(const KeyBytes& key);
  ~AeadKey();
  AeadKey(const AeadKey&) = delete;
  AeadKey& operator=(const AeadKey&) = delete;

  // Writes plain.size() + 16 bytes to `out`. The nonce must be 12 bytes.
  void seal(std::string_view nonce, std::string_view plain, std::optional<unsigned char> aad, char* out);
  std::string seal(std::string_view nonce, std::string_view plain, std::optional<unsigned char> aad = {});

  // Writes sealed.size() - 16 bytes to `out`; false when the nonce is not 12 bytes, the sealed
  // bytes are fewer than 16 or authentication fails (then `out` holds nothing of value).
  bool open(std::string_view nonce, std::string_view sealed, std::optional<unsigned char> aad, char* out);
  std::optional<std::string> open(std::string_view nonce, std::string_view sealed,
                                  std::optional<unsigned char> aad = {});

  // The same opening in pieces: begin (the nonce must be 12 bytes), the ciphertext without
  // its tag in any number of pieces, each written to `out` at once, then the tag. What was
  // written is authentic only once open_finish gives true.
  void open_begin(std::string_view nonce, std::optional<unsigned char> aad);
  void open_update(std::string_view cipher, char* out);
  bool open_finish(std::string_view tag);

 private:
  EVP_CIPHER_CTX* seal_ctx_;
  EVP_CIPHER_CTX* open_ctx_;
};

// PBKDF2 with HMAC-SHA256, 32 bytes of output; none for 0 rounds, or when `stop` is requested
// before the rounds are done (it is looked at every 4096 rounds).
std::optional<KeyBytes> pbkdf2_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                                      const std::stop_token& stop = {});

}  // namespace orvella
