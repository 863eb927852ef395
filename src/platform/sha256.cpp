/*
 * Wraps an OpenSSL digest context set to SHA-256 when built, fed by update and finished once by
 * hex.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace orvella {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A context that cannot be made or started is reported as std::bad_alloc.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, std::size_t length) { EVP_DigestUpdate(ctx_.get(), bytes, length); }

std::string Sha256::hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  std::string out(static_cast<std::size_t>(length) * 2, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high half first: 0x3a becomes "3a".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace orvella
