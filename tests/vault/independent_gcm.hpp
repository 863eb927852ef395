// Test helpers that check the Safe's cryptography from outside: the openssl command line (a
// PBKDF2 key, AES-CTR, which is GCM's keystream) and a one-shot AES-256-GCM of the test's own.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orvella::test {

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Runs a shell command and gives its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The GCM ciphertext of `plain` as `openssl enc -aes-256-ctr` computes it: the counter block
// starts at nonce || 00000002.
inline std::string openssl_gcm_keystream_xor(const std::filesystem::path& dir, std::string_view key,
                                             std::string_view nonce, std::string_view plain) {
  write_file(dir / "ctr-in", plain);
  run_command("openssl enc -aes-256-ctr -K " + to_hex(key) + " -iv " + to_hex(nonce) + "00000002 -in '" +
              (dir / "ctr-in").string() + "' -out '" + (dir / "ctr-out").string() + "'");
  return read_file(dir / "ctr-out");
}

// One-shot AES-256-GCM with a fresh context: ciphertext, then the 16-byte tag.
inline std::string gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain,
                            std::optional<unsigned char> aad = {}) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string out(plain.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
  if (aad) EVP_EncryptUpdate(ctx, nullptr, &n, &*aad, 1);
  EVP_EncryptUpdate(ctx, o, &n, u(plain), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, o + plain.size(), &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// One-shot AES-256-GCM open; none when the tag does not match.
inline std::optional<std::string> gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                           std::optional<unsigned char> aad = {}) {
  if (sealed.size() < 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const std::size_t length = sealed.size() - 16;
  std::string out(length, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
  if (aad) EVP_DecryptUpdate(ctx, nullptr, &n, &*aad, 1);
  EVP_DecryptUpdate(ctx, o, &n, u(sealed), static_cast<int>(length));
  std::string tag(sealed.substr(length));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  const bool ok = EVP_DecryptFinal_ex(ctx, o + length, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

// The plaintext of a whole Safe file, read by the test's own code; none when any part fails.
inline std::optional<std::string> open_safe_file(std::string_view master, std::string_view stored) {
  constexpr std::size_t kSealed = 1'048'576 + 16;
  if (stored.size() < 72 + 16 || stored.substr(0, 4) != "ORV1") return std::nullopt;
  const auto file_key = gcm_open(master, stored.substr(4, 12), stored.substr(16, 48));
  if (!file_key) return std::nullopt;
  std::string plain;
  std::string_view rest = stored.substr(72);
  for (std::uint32_t i = 0; !rest.empty(); ++i) {
    const std::string_view chunk = rest.substr(0, kSealed);
    rest.remove_prefix(chunk.size());
    std::string nonce(stored.substr(64, 8));
    for (int shift = 24; shift >= 0; shift -= 8) nonce += static_cast<char>((i >> shift) & 0xFF);
    const auto piece = gcm_open(*file_key, nonce, chunk, static_cast<unsigned char>(rest.empty() ? 1 : 0));
    if (!piece) return std::nullopt;
    plain += *piece;
  }
  return plain;
}

}  // namespace orvella::test
