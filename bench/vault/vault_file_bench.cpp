// Seals a 1 GiB file into the Safe file format and opens it again (fed in 8 KiB pieces, as a
// download arrives), against a bare EVP AES-256-GCM loop over the same 1 MiB chunks in the same
// run. Prints both throughputs, the largest growth of resident memory while the format works,
// and ratio = the slower of (seal, open) / the same step of the baseline.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/memory.hpp"
#include "common/run_size.hpp"
#include "vault/safe_file.hpp"

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

const std::uint64_t kFileBytes = bench::sized<std::uint64_t>(1ull << 30, 16ull << 20);
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The EVP loop: every 1 MiB chunk sealed (or opened) with its own nonce, one context reused.
double baseline(bool seal) {
  const KeyBytes key = random_key();
  std::string buffer(SAFE_CHUNK_SIZE + 16, '\x5a');
  auto* data = reinterpret_cast<unsigned char*>(buffer.data());
  unsigned char nonce[12] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr, seal ? 1 : 0);
  int n = 0;
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < kFileBytes / SAFE_CHUNK_SIZE; ++i) {
    nonce[11] = static_cast<unsigned char>(i);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, seal ? 1 : 0);
    EVP_CipherUpdate(ctx, data, &n, data, static_cast<int>(SAFE_CHUNK_SIZE));
    if (seal) {
      EVP_CipherFinal_ex(ctx, data + SAFE_CHUNK_SIZE, &n);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, data + SAFE_CHUNK_SIZE);
    } else {
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, data + SAFE_CHUNK_SIZE);
      EVP_CipherFinal_ex(ctx, data + SAFE_CHUNK_SIZE, &n);  // fails: the tag is not real
    }
  }
  const double secs = seconds_since(start);
  EVP_CIPHER_CTX_free(ctx);
  return static_cast<double>(kFileBytes) / secs;
}

// Seals `plain` into `sealed_path` (or only counts the bytes when it is empty).
double seal_plain(const KeyBytes& master, const std::string& plain, const std::string& sealed_path, long* growth) {
  const int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = sealed_path.empty() ? -1 : ::open(sealed_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::uint64_t total = 0;
  const long before = bench::status_kib("VmRSS:");
  bench::reset_peak();
  const auto start = Clock::now();
  const auto done = seal_file(master, in, kFileBytes, [&](std::string_view bytes) {
    total += bytes.size();
    return out < 0 || ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  });
  const double secs = seconds_since(start);
  *growth = bench::status_kib("VmHWM:") - before;
  ::close(in);
  if (out >= 0) ::close(out);
  if (!done || total != safe_stored_size(kFileBytes)) {
    std::fprintf(stderr, "sealing failed\n");
    std::exit(1);
  }
  return static_cast<double>(kFileBytes) / secs;
}

// Opens the sealed file fed in 8 KiB pieces, as a download hands them over; the file is read
// in 1 MiB blocks so that the system calls of the bench itself stay out of the figure.
double open_sealed(const KeyBytes& master, const std::string& sealed_path, long* growth) {
  const int in = ::open(sealed_path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string block(SAFE_CHUNK_SIZE, '\0');
  std::uint64_t plain = 0;
  const long before = bench::status_kib("VmRSS:");
  bench::reset_peak();
  const auto start = Clock::now();
  SafeFileOpener opener(master, static_cast<std::int64_t>(safe_stored_size(kFileBytes)));
  const ByteSink count = [&](std::string_view bytes) {
    plain += bytes.size();
    return true;
  };
  ssize_t n;
  bool fed = true;
  while (fed && !opener.complete() && (n = ::read(in, block.data(), block.size())) > 0) {
    for (std::size_t at = 0; fed && at < static_cast<std::size_t>(n); at += 8192) {
      fed = opener.feed(std::string_view(block).substr(at, std::min<std::size_t>(8192, static_cast<std::size_t>(n) - at)), count)
                .has_value();
    }
  }
  const double secs = seconds_since(start);
  *growth = bench::status_kib("VmHWM:") - before;
  ::close(in);
  if (!opener.complete() || plain != kFileBytes) {
    std::fprintf(stderr, "opening failed\n");
    std::exit(1);
  }
  return static_cast<double>(kFileBytes) / secs;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "orvella-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string plain = dir + "/plain.bin", sealed = dir + "/sealed.bin";
  {
    std::ofstream out(plain, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const KeyBytes master = random_key();
  long growth = 0, worst = 0;
  seal_plain(master, plain, sealed, &growth);  // the file the opening reads

  double base_seal = 0, base_open = 0, our_seal = 0, our_open = 0;
  for (int round = 0; round < kRounds; ++round) {
    base_seal = std::max(base_seal, baseline(true));
    base_open = std::max(base_open, baseline(false));
    our_seal = std::max(our_seal, seal_plain(master, plain, "", &growth));
    worst = std::max(worst, growth);
    our_open = std::max(our_open, open_sealed(master, sealed, &growth));
    worst = std::max(worst, growth);
  }
  std::filesystem::remove_all(dir);

  const double mib = 1024.0 * 1024.0;
  std::printf("baseline EVP AES-256-GCM over 1 MiB chunks: seal %.1f MiB/s, open %.1f MiB/s\n", base_seal / mib,
              base_open / mib);
  std::printf("Safe file format, 1 GiB: seal %.1f MiB/s, open %.1f MiB/s\n", our_seal / mib, our_open / mib);
  std::printf("largest resident memory growth: %.1f MiB (one chunk is 1 MiB)\n", static_cast<double>(worst) / 1024.0);
  std::printf("ratio=%.3f\n", std::min(our_seal / base_seal, our_open / base_open));
  return 0;
}
