// The first sync of 10,000 files of 1 KiB (in 100 folders) from the reference server on
// loopback: one pull and one reconcile pass into an empty folder, best of three rounds. Prints files per second
// and the TCP connections the server saw in the whole run (the client should reuse a handful, not open one
// per file), then `ratio` = files per second of the pass against those of a plain loop of
// download_to_file calls over the same files with the same client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "api/endpoints.hpp"
#include "devserver.hpp"
#include "engine/context.hpp"
#include "engine/pulls.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "platform/memory.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const int kFolders = bench::sized(100, 5);
const int kFilesPerFolder = bench::sized(100, 20);
constexpr std::size_t kFileBytes = 1024;
const int kRounds = bench::sized(3, 1);

}  // namespace

int main() {
  map_large_blocks_apart();  // as the program's start-up does
  devserver::DevServer server;
  if (!server.start()) return 1;
  const std::string email = "bench@example.test";
  server.add_account({.email = email, .password = "secret"});
  const Api api = new_api(server.base_url(), server.add_device(email));
  const auto tree = devserver::TreeKey::personal(email);
  std::vector<std::int64_t> ids;
  for (int f = 0; f < kFolders; ++f) {
    const auto folder = server.create_folder(tree, std::nullopt, "folder-" + std::to_string(f));
    for (int i = 0; i < kFilesPerFolder; ++i) {
      std::string contents = "contents of file " + std::to_string(f) + "/" + std::to_string(i);
      contents.resize(kFileBytes, '.');
      ids.push_back(*server.create_file(tree, *folder, "file-" + std::to_string(i) + ".txt", std::move(contents)));
    }
  }

  const fs::path base = fs::temp_directory_path() / ("orvella-bench-first-sync-" + std::to_string(getpid()));
  fs::remove_all(base);

  // The machine's speed drifts over seconds, so both sides run a few rounds, one after the
  // other, each into new folders, and the best round of each is compared.
  double plain = 1e30, took = 1e30, pulled = 0;
  std::int64_t new_connections = 0;
  bench::QuietDesktop desktop;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path dir = base / std::to_string(round);
    fs::create_directories(dir / "sync");
    fs::create_directories(dir / "plain");

    // Baseline: the same downloads in a plain loop.
    const auto plain_start = std::chrono::steady_clock::now();
    for (const auto id : ids) {
      if (!download_to_file(api, id, std::nullopt, dir / "plain" / std::to_string(id))) return 1;
    }
    plain = std::min(plain, std::chrono::duration<double>(std::chrono::steady_clock::now() - plain_start).count());

    Shared shared(desktop, std::move(*open_store(dir / "state.db")), std::move(*open_store(dir / "company.db")), api,
                  Status{});
    const std::int64_t connections_before = server.connection_count();
    const auto start = std::chrono::steady_clock::now();
    if (!pull_changes(shared, api)) return 1;
    const std::chrono::duration<double> pull = std::chrono::steady_clock::now() - start;
    const auto sync_root = TreeRoot::open(dir / "sync");
    if (!sync_root) return 1;
    SyncContext context(*sync_root, SyncArea::Personal, {}, shared, *shared.store, api);
    auto done = reconcile(context);
    const double pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    new_connections = std::max(new_connections, server.connection_count() - connections_before);
    if (!done) {
      std::printf("pass failed: %s\n", done.error().text.c_str());
      fs::remove_all(base);
      return 1;
    }
    if (pass < took) {
      took = pass;
      pulled = pull.count();
    }
    fs::remove_all(dir);
  }
  fs::remove_all(base);
  const double files = static_cast<double>(ids.size());
  std::printf("plain download loop: %.0f files/s\n", files / plain);
  std::printf("first sync:          %.0f files/s (%.2f s for %zu files)\n", files / took, took, ids.size());
  std::printf("of which the pull of the tree: %.2f s\n", pulled);
  std::printf("new connections during a sync: %lld\n", static_cast<long long>(new_connections));
  std::printf("connections=%lld\n", static_cast<long long>(server.connection_count()));
  std::printf("ratio=%.3f\n", plain / took);
  return 0;
}
