/*
 * Checks a minisign signature in three steps: the key and signature files are decoded from Base64
 * and split into lines, the key ids must agree, then Ed25519 is verified twice with OpenSSL, once
 * over the BLAKE2b-512 digest of the data and once over the signature bytes followed by the
 * trusted comment.
 */
#include "platform/minisign.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "platform/codecs.hpp"

namespace orvella {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

using KeyId = std::array<unsigned char, kKeyIdBytes>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A minisign file or one of its lines: standard Base64 with padding, never empty.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return base64_decode(text);
}

// The lines of a minisign file; a "\r" before a line's end is dropped, and so is the empty
// text after a final line break.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Each pass takes text up to the next line feed, or the rest when none is left: "a\r\nb\n"
    // gives "a" and "b".
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key id as minisign prints it: the eight bytes read as a little-endian number, in hex.
std::string key_id_text(const KeyId& id) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Walking the bytes from last to first prints the most significant byte first: bytes 01 02 ...
  // 08 give "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text.push_back(kHex[*it >> 4]);
    text.push_back(kHex[*it & 0x0f]);
  }
  return text;
}

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, kPublicKeyBytes> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<unsigned char, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kSignatureBytes> global_signature{};
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return fail("the update public key is not valid Base64");
  const auto lines = split_lines(*file);
  // A public key file is exactly an untrusted comment line and a Base64 record line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("the update public key is not a minisign public key");
  const auto record = decode_base64(lines[1]);
  // The record is the two-byte algorithm tag, the 8-byte key id and the 32-byte key, 42 bytes in
  // all.
  if (!record || record->size() != 2 + kKeyIdBytes + kPublicKeyBytes || (*record)[0] != 'E' || (*record)[1] != 'd') {
    return fail("the update public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::copy_n(record->begin() + 2, kKeyIdBytes, key.id.begin());
  std::copy_n(record->begin() + 2 + kKeyIdBytes, kPublicKeyBytes, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return fail("the signature is not valid Base64");
  const auto lines = split_lines(*file);
  // A signature file is four lines: untrusted comment, the signature record, the trusted comment
  // and the Base64 global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature");
  }
  const auto record = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The record is 74 bytes (tag, 8-byte key id, 64-byte signature); the global signature is 64
  // bytes with no tag.
  if (!record || record->size() != 2 + kKeyIdBytes + kSignatureBytes || !global || global->size() != kSignatureBytes) {
    return fail("the signature is not a minisign signature");
  }
  // Only the prehashed tag is accepted; any other tag, the legacy one included, stops here.
  if (!record->starts_with("ED")) return fail("the signature is not a prehashed Ed25519 signature");
  Signature sig;
  std::copy_n(record->begin() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(record->begin() + 2 + kKeyIdBytes, kSignatureBytes, sig.signature.begin());
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

bool ed25519_verify(const PublicKey& key, const std::array<unsigned char, kSignatureBytes>& signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the verify is one-shot over the whole message; a key or
  // context that cannot be made counts as a mismatch.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  // The buffer is sized for the largest digest OpenSSL yields and cut to the length written, 64
  // bytes for BLAKE2b-512.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                 nullptr) != 1) {
    return std::nullopt;
  }
  digest.resize(size);
  return digest;
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view public_key,
                                                 std::string_view signature) {
  const auto key = parse_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  const auto sig = parse_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  // Ids are compared before any verification, so a signature from another key gets a failure
  // naming both ids.
  if (sig->key_id != key->id) {
    return fail("the signature was made with another key (key id " + key_id_text(sig->key_id) + ", expected " +
                key_id_text(key->id) + ")");
  }
  const std::optional<std::string> digest = blake2b512(data);
  if (!digest) return fail("the package could not be hashed");
  // The prehashed form signs the 64-byte digest, not the data, so the digest is the message
  // verified.
  if (!ed25519_verify(*key, sig->signature, *digest)) {
    return fail("the signature does not match the package");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // changing either makes this check fail.
  std::string signed_comment(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  signed_comment += sig->trusted_comment;
  if (!ed25519_verify(*key, sig->global_signature, signed_comment)) {
    return fail("the trusted comment of the signature does not match its global signature");
  }
  return {};
}

}  // namespace orvella
