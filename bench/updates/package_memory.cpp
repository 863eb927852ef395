// Resident memory while the updater downloads a package, against the 256 MiB package limit:
// a reply that never ends (no length announced), which the limit stops, and a package of
// 250 MiB with its length announced, both from a loopback server in a child process (whose
// buffers do not count here). The baseline, measured in the same run, is the growth of
// resident memory when one block of the same size is filled: the least that holding the
// bytes takes. Prints each growth; last line: ratio = the larger of download growth /
// baseline over the two replies (near 1: the bytes are held once, never beside a copy).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/script_server.hpp"
#include "common/child_server.hpp"
#include "common/memory.hpp"
#include "common/run_size.hpp"
#include "platform/memory.hpp"
#include "platform/updater.hpp"

namespace {

using namespace orvella;

constexpr std::size_t kMib = std::size_t{1} << 20;
const std::size_t kLimitMib = bench::sized<std::size_t>(256, 16);
const std::size_t kPackageBytes = (kLimitMib - 6) * kMib;

// The replies, made in the server's child process.
test::Answer reply(const test::SeenRequest& r) {
  static const std::string piece(kMib, 'e');
  static const std::string package(kPackageBytes, 'p');
  return r.target == "/endless" ? test::Answer::endless(200, piece) : test::Answer::json(200, package);
}

// Growth of resident memory over `work`, read from the peak that the kernel keeps.
template <class Work>
long growth_kib(Work work) {
  const long before = bench::status_kib("VmRSS:");
  bench::reset_peak();
  work();
  return bench::status_kib("VmHWM:") - before;
}

// One block of `bytes`, filled, as the least that holding a reply of that size takes.
long baseline_kib(std::size_t bytes) {
  return growth_kib([&] {
    const std::string block(bytes, 'b');
    volatile char seen = block[bytes / 2];  // the block is really made
    (void)seen;
  });
}

// The updater's download of `path`; its failure text is expected (the bytes are not signed).
long download_kib(const Updater& updater, const std::string& base, const std::string& path) {
  return growth_kib([&] {
    const Release release{"0.5.0", std::nullopt, std::nullopt, base + path, "unsigned"};
    const auto bytes = updater.download(release, updater.check_deadline());
    std::printf("%s: %s\n", path.c_str(), bytes ? "downloaded" : bytes.error().c_str());
  });
}

}  // namespace

int main() {
  map_large_blocks_apart();  // as the program's start-up does
  const bench::ChildServer server([](const bench::ChildServer::Ready& ready) {
    const test::ScriptServer script(reply, /*keep_bodies=*/false);
    ready(script.port());
  });
  const std::string base = server.base();
  const Updater updater({base + "/latest.json", "key"}, "0.4.1", UpdateLimits{.package_mib = kLimitMib});

  const long endless = download_kib(updater, base, "/endless");
  const long endless_base = baseline_kib(kLimitMib * kMib);
  const long package = download_kib(updater, base, "/package");
  const long package_base = baseline_kib(kPackageBytes);

  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("reply without end, stopped at %zu MiB: %.1f MiB resident growth (one block of %zu MiB: %.1f MiB)\n",
              kLimitMib, mib(endless), kLimitMib, mib(endless_base));
  std::printf("package of %zu MiB: %.1f MiB resident growth (one block of %zu MiB: %.1f MiB)\n", kPackageBytes / kMib,
              mib(package), kPackageBytes / kMib, mib(package_base));
  const double ratio = std::max(static_cast<double>(endless) / static_cast<double>(endless_base),
                                static_cast<double>(package) / static_cast<double>(package_base));
  std::printf("ratio=%.3f\n", ratio);
  return 0;
}
