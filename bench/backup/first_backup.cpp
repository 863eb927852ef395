// The first backup of 10,000 small files (in 100 folders) to the reference server on loopback:
// one run of the backup worker, which snapshots, hashes and uploads every file and creates the
// folders on the disk. Prints files per second and the TCP connections the server saw (the
// client should reuse a handful, not open one per file), then `ratio` = files per second of
// the run against those of a plain loop of upload_file calls over the same files with the
// same client.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/endpoints.hpp"
#include "api/upload.hpp"
#include "backup/backup.hpp"
#include "backup/backup_worker.hpp"
#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "devserver.hpp"
#include "engine/local_scan.hpp"
#include "store/backup_state.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const int kFolders = bench::sized(100, 5);
const int kFilesPerFolder = bench::sized(100, 20);

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("orvella-bench-first-backup-" + std::to_string(getpid()));
  fs::remove_all(base);
  std::vector<fs::path> files;
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = base / "Docs" / ("folder-" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      files.push_back(folder / ("file-" + std::to_string(i) + ".txt"));
      std::ofstream(files.back()) << "contents of file " << f << "/" << i;
    }
  }

  devserver::DevServer server;
  if (!server.start()) return 1;
  const std::string email = "bench@example.test";
  server.add_account({.email = email, .password = "secret"});
  const Api api = new_api(server.base_url(), server.add_device(email));

  // Baseline: the same files uploaded in a plain loop (digest included) into one folder.
  const auto plain_folder = create_folder(api, std::nullopt, "plain");
  if (!plain_folder) return 1;
  const auto plain_start = std::chrono::steady_clock::now();
  int n = 0;
  for (const fs::path& file : files) {
    const auto digest = file_sha256(file);
    if (!digest) return 1;
    if (!upload_file(api, *plain_folder, "file-" + std::to_string(n++), file, *digest, std::nullopt, false, {})) {
      return 1;
    }
  }
  const std::chrono::duration<double> plain = std::chrono::steady_clock::now() - plain_start;

  bench::QuietDesktop desktop;
  auto shared = std::make_shared<Shared>(desktop, std::move(*open_store(base / "state.db")),
                                         std::move(*open_store(base / "company.db")), api, Status{});
  Backup backup(base / "backup-tmp", shared);
  set_config(*shared->store, "device", "bench");
  const std::int64_t id = add_backup_source(*shared->store, (base / "Docs").string(), "Docs", "folder", 1);

  const std::int64_t connections_before = server.connection_count();
  const auto start = std::chrono::steady_clock::now();
  backup_cycle(backup);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::int64_t connections = server.connection_count() - connections_before;
  const auto row = get_backup_source(*shared->store, id);
  const BackupCounts counts = backup_counts(*shared->store, id);
  fs::remove_all(base);
  if (!row || row->state != "ok" || counts.files != static_cast<std::int64_t>(files.size())) {
    std::printf("backup failed: %s %s\n", row ? row->state.c_str() : "?", row ? row->message.c_str() : "");
    return 1;
  }
  const double count = static_cast<double>(files.size());
  std::printf("plain upload loop: %.0f files/s\n", count / plain.count());
  std::printf("first backup:      %.0f files/s (%.2f s for %zu files)\n", count / took.count(), took.count(),
              files.size());
  std::printf("new TCP connections during the backup: %lld\n", static_cast<long long>(connections));
  std::printf("connections=%lld\n", static_cast<long long>(server.connection_count()));
  std::printf("ratio=%.3f\n", plain.count() / took.count());
  return 0;
}
