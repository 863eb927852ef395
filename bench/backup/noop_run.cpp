// Times a backup run that finds nothing changed, over 100,000 copied files in 1,000 folders
// (the source's file list seeded to match the files), against the bare lstat walk of the same
// tree. The run makes no server call. Tree and state are made once in the temporary folder and
// reused. Last line: ratio = walk time / run time (goal: at least 0.5).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "backup/backup.hpp"
#include "backup/backup_worker.hpp"
#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "common/walk.hpp"
#include "devserver.hpp"
#include "store/backup_state.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const int kFolders = bench::sized(1000, 20);
const int kFilesPerFolder = bench::sized(100, 10);  // 100,000 files
const int kRuns = bench::sized(5, 2);

}  // namespace

int main() {
  const fs::path base = bench::kept_folder("orvella-bench-backup-noop");
  const fs::path root = base / "Docs";
  const fs::path done = base / "done";
  // The done marker is written only after every file is seeded, so a setup cut short leaves no
  // marker and the next run removes the folder and builds it again from the start.
  if (!fs::exists(done)) {
    std::printf("making the tree and its state in %s\n", base.c_str());
    fs::remove_all(base);
    fs::create_directories(root);
    auto store = open_store(base / "state.db");
    if (!store) return 1;
    const std::int64_t id = add_backup_source(**store, root.string(), "Docs", "folder", 1);
    set_backup_remote(**store, id, 1);
    for (int f = 0; f < kFolders; ++f) {
      // f / 10 and f % 10 turn the folder number into a top folder and one of its ten subfolders:
      // f = 23 gives "folder-2/sub-3", so 1,000 folders become 100 top folders of 10 each.
      const std::string folder = "folder-" + std::to_string(f / 10) + "/sub-" + std::to_string(f % 10);
      fs::create_directories(root / folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const std::string path = folder + "/file-" + std::to_string(i) + ".dat";
        std::ofstream(root / path) << i;
        struct stat st {};
        stat((root / path).c_str(), &st);
        // The seeded record takes the size and nanosecond mtime from a stat of the file just
        // written, so it holds what the file has on disk.
        const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        put_backup_file(**store, id, path, st.st_size, mtime, std::string(64, 'a'), false);
      }
    }
    std::ofstream(done) << "ok";
  }

  devserver::DevServer server;
  if (!server.start()) return 1;
  server.add_account({.email = "bench@example.test", .password = "secret"});
  const Api api = new_api(server.base_url(), server.add_device("bench@example.test"));
  bench::QuietDesktop desktop;
  auto shared = std::make_shared<Shared>(desktop, std::move(*open_store(base / "state.db")),
                                         std::move(*open_store(base / "company.db")), api, Status{});
  set_config(*shared->store, "device", "bench");
  Backup backup(base / "backup-tmp", shared);
  // front() needs at least one source; the setup above adds exactly one.
  const std::int64_t id = list_backup_sources(*shared->store).front().id;

  // walked counts folders as well as files: 100,000 files, 1,000 subfolders and 100 top folders
  // give 101,100 entries.
  std::size_t walked = 0;
  const double walk = bench::best_seconds(
      kRuns,
      [&] {
        std::uint64_t entries = 0;
        std::uint64_t bytes = 0;
        // bare_walk takes the descriptor and closes it, so each timed walk opens the root again.
        bench::bare_walk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), entries, bytes);
        return static_cast<std::size_t>(entries);
      },
      walked);
  // The run lambda returns 0; best_seconds needs somewhere to put the count.
  std::size_t unused = 0;
  const double run = bench::best_seconds(
      kRuns,
      [&] {
        run_backup_now(backup, id);
        backup_cycle(backup);
        return std::size_t{0};
      },
      unused);

  const auto row = get_backup_source(*shared->store, id);
  // A state other than ok, or any upload request, means the timing covered real work and not a
  // no-change pass.
  if (!row || row->state != "ok" || server.request_count("POST /uploads") != 0) {
    std::printf("the run did something: %s %s\n", row ? row->state.c_str() : "?", row ? row->message.c_str() : "");
    return 1;
  }
  std::printf("bare lstat walk: %.3f s for %zu entries\n", walk, walked);
  std::printf("no-change run:   %.3f s for %d files\n", run, kFolders * kFilesPerFolder);
  // For example, a 0.4 s walk and a 0.8 s run give 0.500.
  std::printf("ratio=%.3f\n", walk / run);
  return 0;
}
