// First syncs from the reference server on loopback with the sync folder's watcher running as
// the sync worker runs it: one of a single 200 MiB file and one of 2,000 files of 1 KiB, each a
// pull and a reconcile pass into an empty folder. The figures are CPU times of threads: the
// pass's own thread, and the watcher's thread, which should spend next to nothing while
// downloads write into their part files in the service folder. Prints the watcher's reports
// and the worker's wakes for each.
// Last line: ratio = the passes' CPU time / (the passes' CPU time + the watcher's CPU time).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "devserver.hpp"
#include "engine/context.hpp"
#include "engine/pulls.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "engine/wake.hpp"
#include "engine/worker.hpp"
#include "platform/memory.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const std::size_t kLargeBytes = bench::sized(std::size_t{200} << 20, std::size_t{8} << 20);
const int kSmallFiles = bench::sized(2000, 100);
constexpr std::size_t kSmallBytes = 1024;

// The CPU time of the calling thread.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Measured {
  double pass = 0;     // CPU seconds of the thread that pulled and reconciled
  double watcher = 0;  // CPU seconds of the watcher's thread, from its start to its last report
  long reports = 0;
  std::size_t wakes = 0;
};

// One first sync of the account of `api` into `base`/sync with the sync folder's watcher; none
// when it failed.
std::optional<Measured> watched_first_sync(const Api& api, const fs::path& base) {
  fs::remove_all(base);
  const fs::path root = base / "sync";
  fs::create_directories(root);
  bench::QuietDesktop desktop;
  Shared shared(desktop, std::move(*open_store(base / "state.db")), std::move(*open_store(base / "company.db")), api,
                Status{});
  WakeChannel channel = WakeChannel::create();
  const fs::path marker = root / "marker";
  std::atomic<bool> marker_seen{false};
  Measured measured;
  auto watcher = watch_sync_folder(root, [&](const WatchReport& report) {
    ++measured.reports;
    on_watch_event(channel.sender, report);
    if (report && std::ranges::find(report->paths, marker) != report->paths.end()) {
      measured.watcher = thread_cpu_seconds();
      marker_seen = true;
    }
  });
  if (!watcher) return std::nullopt;

  const double start = thread_cpu_seconds();
  if (!pull_changes(shared, api)) return std::nullopt;
  const auto sync_root = TreeRoot::open(root);
  if (!sync_root) return std::nullopt;
  SyncContext context(*sync_root, SyncArea::Personal, {}, shared, *shared.store, api);
  if (auto done = reconcile(context); !done) {
    std::printf("pass failed: %s\n", done.error().text.c_str());
    return std::nullopt;
  }
  measured.pass = thread_cpu_seconds() - start;
  // The watcher reports in order: once the marker is in, it has dealt with the pass's changes.
  std::ofstream(marker) << "end";
  while (!marker_seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  watcher->reset();
  --measured.reports;  // the marker's own
  measured.wakes = channel.receiver.drain() - 1;
  return measured;
}

// An account on the server whose disk `fill` fills; its device's client.
Api account(devserver::DevServer& server, const std::string& email,
            const std::function<bool(const devserver::TreeKey&)>& fill) {
  server.add_account({.email = email, .password = "secret"});
  if (!fill(devserver::TreeKey::personal(email))) std::exit(1);
  return new_api(server.base_url(), server.add_device(email));
}

}  // namespace

int main() {
  map_large_blocks_apart();  // as the program's start-up does
  devserver::DevServer server;
  if (!server.start()) return 1;
  const Api large = account(server, "large@example.test", [&](const devserver::TreeKey& tree) {
    return server.create_file(tree, std::nullopt, "large.bin", std::string(kLargeBytes, 'L')).has_value();
  });
  const Api small = account(server, "small@example.test", [&](const devserver::TreeKey& tree) {
    const auto folder = server.create_folder(tree, std::nullopt, "small");
    for (int i = 0; folder && i < kSmallFiles; ++i) {
      std::string contents = "small file " + std::to_string(i);
      contents.resize(kSmallBytes, '.');
      if (!server.create_file(tree, *folder, "file-" + std::to_string(i) + ".txt", std::move(contents))) return false;
    }
    return folder.has_value();
  });

  const fs::path base = fs::temp_directory_path() / ("orvella-bench-watched-download-" + std::to_string(getpid()));
  double pass = 0, watcher = 0;
  for (const auto& [name, api] : {std::pair{"one file of 200 MiB", &large}, std::pair{"2,000 files of 1 KiB", &small}}) {
    const auto measured = watched_first_sync(*api, base);
    if (!measured) {
      fs::remove_all(base);
      return 1;
    }
    std::printf("%s: pass %.3f s CPU, watcher %.3f s CPU; %ld reports, %zu wakes\n", name, measured->pass,
                measured->watcher, measured->reports, measured->wakes);
    pass += measured->pass;
    watcher += measured->watcher;
  }
  fs::remove_all(base);
  std::printf("ratio=%.3f\n", pass / (pass + watcher));
  return 0;
}
