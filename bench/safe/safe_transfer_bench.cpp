// Uploads a 1 GiB file into the Safe and downloads it again (safe_upload, safe_download)
// through the reference server on loopback, against the plain upload_file and
// download_to_file of the same file in the same run. The server runs in a child process, so
// that what it stores does not count in this process's memory. The Safe's part files are
// recorded in a records folder set as the program's start sets it. Both downloads write to the
// same disk, every transfer starts after sync(), so none pays for what an earlier step left
// to write, and each downloaded file is deleted before the next download. The downloads run
// in alternating rounds and count by their medians, since the machine is shared. Prints the
// throughputs, the plain download with a flush to the disk like the Safe's, the largest
// growth of resident memory during the Safe's transfers, and ratio = the slower of (Safe
// upload / plain upload, Safe download / plain download), where the plain download is the
// program's own, which does not flush.
#include <openssl/evp.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/endpoints.hpp"
#include "api/upload.hpp"
#include "common/child_server.hpp"
#include "common/memory.hpp"
#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "devserver.hpp"
#include "engine/shared.hpp"
#include "platform/transient_file.hpp"
#include "safe/browse.hpp"
#include "safe/transfer.hpp"
#include "safe/unlock.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

using Clock = std::chrono::steady_clock;

const std::uint64_t kFileBytes = bench::sized<std::uint64_t>(1ull << 30, 16ull << 20);
constexpr int kDownloadRounds = 3;
constexpr const char* kEmail = "bench@example.test";
constexpr const char* kPhrase = "фраза для замера";
constexpr const char* kRecovery = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The reference server with one account and an enabled Safe, in the server's child process.
void serve(const bench::ChildServer::Ready& ready) {
  devserver::DevServer server;
  if (!server.start()) return;
  server.add_account({.email = kEmail, .password = "secret"});
  if (!server.enable_safe(kEmail, kPhrase, kRecovery, 1000)) return;
  ready(server.port());
}

std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string block(1 << 20, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[32];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned char c : digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// Bytes per second of `work`, started once everything written before is on the disk;
// `growth_kib` gets the resident memory growth while it ran.
template <class Work>
double timed(const char* what, Work&& work, long* growth_kib = nullptr) {
  ::sync();
  const long before = bench::status_kib("VmRSS:");
  bench::reset_peak();
  const auto start = Clock::now();
  if (!work()) fail(std::string(what) + " failed");
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (growth_kib) *growth_kib = std::max(*growth_kib, bench::status_kib("VmHWM:") - before);
  return static_cast<double>(kFileBytes) / secs;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const bench::ChildServer server(serve);
  const std::string base_url = server.base();
  const fs::path dir = fs::temp_directory_path() / ("orvella-bench-safe-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "plain-out");
  fs::create_directories(dir / "safe-out");
  keep_transient_records(dir / "part-files");
  const fs::path file = dir / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::string digest = sha256_of(file);

  const auto login = device_login(base_url, kEmail, "secret", std::nullopt, "bench");
  if (!login) fail("login failed");
  const Api api = new_api(base_url, login->token);
  bench::QuietDesktop desktop;
  Shared shared(desktop, std::move(*open_store(dir / "state.db")), std::move(*open_store(dir / "company.db")), api,
                Status{});
  SafeState safe;
  if (!safe_unlock(shared, safe, kPhrase, false, unlock_ticket(safe))) fail("unlock failed");
  const std::int64_t root = safe.key->root_id;

  long growth = 0;
  std::int64_t plain_node = 0;
  const double plain_up = timed("plain upload", [&] {
    const auto done = upload_file(api, std::nullopt, "big.bin", file, digest, std::nullopt, false, {});
    if (done) plain_node = done->node.id;
    return done.has_value();
  });
  const double safe_up = timed("Safe upload", [&] { return safe_upload(shared, safe, root, {file.string()}).has_value(); },
                               &growth);
  const auto listing = safe_list(shared, safe, std::nullopt);
  if (!listing || listing->items.size() != 1) fail("the Safe upload is not listed");
  const SafeItem& item = listing->items[0];
  std::vector<double> plain_downs, plain_flushed_downs, safe_downs;
  for (int round = 0; round < kDownloadRounds; ++round) {
    const fs::path plain_out = dir / "plain-out" / "big.bin";
    const double plain_down = timed("plain download", [&] {
      return download_to_file(api, plain_node, std::nullopt, plain_out).has_value();
    });
    // The Safe's download is on the disk when it ends; the plain one is still in the page cache.
    const int plain_fd = ::open(plain_out.c_str(), O_RDONLY | O_CLOEXEC);
    const auto flush_start = Clock::now();
    ::fsync(plain_fd);
    const double flush_secs = std::chrono::duration<double>(Clock::now() - flush_start).count();
    ::close(plain_fd);
    fs::remove(plain_out);
    const double safe_down = timed("Safe download", [&] {
      return safe_download(shared, safe, item.id, item.name, item.stored_size, (dir / "safe-out").string()).has_value();
    }, &growth);
    if (fs::file_size(dir / "safe-out" / "big.bin") != kFileBytes) fail("the Safe download has the wrong size");
    fs::remove(dir / "safe-out" / "big.bin");
    plain_downs.push_back(plain_down);
    plain_flushed_downs.push_back(static_cast<double>(kFileBytes) / (static_cast<double>(kFileBytes) / plain_down + flush_secs));
    safe_downs.push_back(safe_down);
  }

  fs::remove_all(dir);

  const double mib = 1024.0 * 1024.0;
  std::printf("plain upload_file: %.1f MiB/s, Safe upload: %.1f MiB/s\n", plain_up / mib, safe_up / mib);
  for (int round = 0; round < kDownloadRounds; ++round) {
    std::printf("round %d: plain download_to_file: %.1f MiB/s (%.1f MiB/s with a flush to the disk), Safe download: %.1f MiB/s\n",
                round + 1, plain_downs[round] / mib, plain_flushed_downs[round] / mib, safe_downs[round] / mib);
  }
  const double plain_down = median(plain_downs);
  const double plain_down_flushed = median(plain_flushed_downs);
  const double safe_down = median(safe_downs);
  std::printf("medians: plain download_to_file: %.1f MiB/s, Safe download: %.1f MiB/s\n", plain_down / mib, safe_down / mib);
  std::printf("the plain download with a flush to the disk like the Safe's: %.1f MiB/s (Safe download / it: %.3f)\n",
              plain_down_flushed / mib, safe_down / plain_down_flushed);
  std::printf("largest resident memory growth during the Safe's transfers: %.1f MiB (one part is 5 MiB)\n",
              static_cast<double>(growth) / 1024.0);
  std::printf("ratio against the plain transfers without a flush:\n");
  std::printf("ratio=%.3f\n", std::min(safe_up / plain_up, safe_down / plain_down));
  return 0;
}
