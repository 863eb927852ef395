// Times a reconcile pass that finds nothing to do, over 100,000 synchronised files in 10,000
// folders (the store's disk tree and entries seeded to match the files), against the bare
// lstat walk of the same tree. The pass makes no server call, so its client points at an
// unused loopback port. Tree and state are made once in the temporary folder and reused.
// Last line: ratio = walk time / pass time.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/quiet_desktop.hpp"
#include "common/walk.hpp"
#include "engine/context.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "store/sync_state.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

constexpr int kTop = 100;         // 100 + 100 * 99 = 10,000 folders
constexpr int kSub = 99;
constexpr int kFilesPerDir = 10;  // 100,000 files
constexpr int kRuns = 5;

struct Seeder {
  Store& store;
  std::int64_t next_id = 1;
  std::vector<SyncNode> nodes;

  std::int64_t folder(const fs::path& root, const std::string& path, std::optional<std::int64_t> parent,
                      const std::string& name) {
    fs::create_directories(root / path);
    const std::int64_t id = next_id++;
    nodes.push_back({id, parent, "folder", name, 0, std::nullopt, std::nullopt, false});
    put_entry(store, path, id, "folder", std::nullopt, std::nullopt, 0, 0);
    for (int f = 0; f < kFilesPerDir; ++f) file(root, path + "/file-" + std::to_string(f) + ".dat", id, f);
    return id;
  }
  void file(const fs::path& root, const std::string& path, std::int64_t parent, int n) {
    std::ofstream(root / path) << n;
    struct stat st {};
    stat((root / path).c_str(), &st);
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const std::int64_t id = next_id++;
    const std::string digest(64, 'a');
    nodes.push_back({id, parent, "file", path.substr(path.rfind('/') + 1), st.st_size, id, digest, false});
    put_entry(store, path, id, "file", id, digest, st.st_size, mtime);
  }
};

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / "orvella-bench-sync-noop";
  const fs::path root = base / "tree";
  const fs::path done = base / "done";
  if (!fs::exists(done)) {
    std::printf("making the tree and its state in %s\n", base.c_str());
    fs::remove_all(base);
    fs::create_directories(root);
    auto store = open_store(base / "state.db");
    if (!store) return 1;
    Seeder seed{**store, 1, {}};
    for (int t = 0; t < kTop; ++t) {
      const std::string top = "folder-" + std::to_string(t);
      const auto id = seed.folder(root, top, std::nullopt, top);
      for (int s = 0; s < kSub; ++s) {
        seed.folder(root, top + "/sub-" + std::to_string(s), id, "sub-" + std::to_string(s));
      }
    }
    apply_changes(**store, seed.nodes, 1);
    std::ofstream(done) << "ok";
  }

  bench::QuietDesktop desktop;
  auto store = open_store(base / "state.db");
  auto company = open_store(base / "company.db");
  if (!store || !company) return 1;
  const Api api = new_api("http://127.0.0.1:9", "unused");
  Shared shared(desktop, std::move(*store), std::move(*company), api, Status{});

  const auto walk = [&]() -> std::size_t {
    std::uint64_t entries = 0, bytes = 0;
    orvella::bench::bare_walk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), entries, bytes);
    return entries + (bytes == 0 ? 1 : 0);
  };
  bool failed = false;
  const auto sync_root = TreeRoot::open(root);
  if (!sync_root) return 1;
  const auto pass = [&]() -> std::size_t {
    SyncContext context(*sync_root, SyncArea::Personal, {}, shared, *shared.store, api);
    if (!reconcile(context)) failed = true;
    return context.folder_ids.size();
  };

  std::size_t items = 0, folders = 0;
  walk();
  pass();
  const double walk_s = orvella::bench::best_seconds(kRuns, walk, items);
  const double pass_s = orvella::bench::best_seconds(kRuns, pass, folders);
  std::printf("items walked: %zu, disk folders in the pass: %zu, entries: %zu\n", items, folders,
              load_entries(*shared.store).size());
  std::printf("bare lstat walk:  %.1f ms (best of %d)\n", walk_s * 1e3, kRuns);
  std::printf("no-change pass:   %.1f ms (best of %d)%s\n", pass_s * 1e3, kRuns, failed ? " FAILED" : "");
  std::printf("ratio=%.3f\n", walk_s / pass_s);
  return failed ? 1 : 0;
}
