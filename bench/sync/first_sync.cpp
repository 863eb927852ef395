// The first sync of 10,000 small files (in 100 folders) from the reference server on
// loopback: one pull and one reconcile pass into an empty folder. Prints files per second
// and the TCP connections the server saw in the whole run (the client should reuse a handful, not open one
// per file), then `ratio` = files per second of the pass against those of a plain loop of
// download_to_file calls over the same files with the same client.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/quiet_desktop.hpp"
#include "api/endpoints.hpp"
#include "devserver.hpp"
#include "engine/context.hpp"
#include "engine/pulls.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

}  // namespace

int main() {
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
      ids.push_back(*server.create_file(tree, *folder, "file-" + std::to_string(i) + ".txt",
                                        "contents of file " + std::to_string(i)));
    }
  }

  const fs::path base = fs::temp_directory_path() / ("orvella-bench-first-sync-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "sync");
  fs::create_directories(base / "plain");

  // Baseline: the same downloads in a plain loop.
  const auto plain_start = std::chrono::steady_clock::now();
  for (const auto id : ids) {
    if (!download_to_file(api, id, std::nullopt, base / "plain" / std::to_string(id))) return 1;
  }
  const std::chrono::duration<double> plain = std::chrono::steady_clock::now() - plain_start;

  bench::QuietDesktop desktop;
  Shared shared(desktop, std::move(*open_store(base / "state.db")), std::move(*open_store(base / "company.db")), api,
                Status{});
  const std::int64_t connections_before = server.connection_count();
  const auto start = std::chrono::steady_clock::now();
  if (!pull_changes(shared, api)) return 1;
  const auto sync_root = TreeRoot::open(base / "sync");
  if (!sync_root) return 1;
  SyncContext context(*sync_root, SyncArea::Personal, {}, shared, *shared.store, api);
  auto done = reconcile(context);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::int64_t connections = server.connection_count();
  fs::remove_all(base);
  if (!done) {
    std::printf("pass failed: %s\n", done.error().text.c_str());
    return 1;
  }
  const double files = static_cast<double>(ids.size());
  std::printf("plain download loop: %.0f files/s\n", files / plain.count());
  std::printf("first sync:          %.0f files/s (%.2f s for %zu files)\n", files / took.count(), took.count(),
              ids.size());
  std::printf("new connections during the sync: %lld\n",
              static_cast<long long>(connections - connections_before));
  std::printf("connections=%lld\n", static_cast<long long>(connections));
  std::printf("ratio=%.3f\n", plain.count() / took.count());
  return 0;
}
