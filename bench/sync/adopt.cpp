// A first sync onto a full folder: 100,000 files in 1,000 folders, already identical on both
// sides, and no entries yet. The pass reads and hashes every file and adopts it (one entry per
// file and folder); it makes no server call, so its client points at an unused loopback port.
// The baseline is the least work an adopt needs: walk the tree, read and hash every file, and
// write the same number of rows in one transaction with one prepared statement. The tree is
// made once in the temporary folder and kept for later runs; each run starts from a fresh
// state.db holding the disk's tree. Last line: ratio = baseline time / pass time.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "common/walk.hpp"
#include "engine/context.hpp"
#include "engine/local_scan.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "platform/memory.hpp"
#include "store/sync_state.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const int kFolders = bench::sized(1'000, 20);
const int kFilesPerFolder = bench::sized(100, 20);  // 100,000 files
const int kRuns = bench::sized(3, 1);

// The disk's tree as the store holds it after the first pull: every folder and file, with the
// files' real digests. The files are written by the first run only.
std::vector<SyncNode> make_tree(const fs::path& root) {
  const bool made = fs::exists(root / ".." / "made");
  if (!made) std::printf("making the tree in %s\n", root.c_str());
  std::vector<SyncNode> nodes;
  std::int64_t next_id = 1;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = "folder-" + std::to_string(f);
    fs::create_directories(root / folder);
    const std::int64_t folder_id = next_id++;
    nodes.push_back({folder_id, std::nullopt, "folder", folder, 0, std::nullopt, std::nullopt, false});
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const std::string name = "file-" + std::to_string(i) + ".dat";
      const fs::path path = root / folder / name;
      if (!made) {
        std::ofstream(path) << "contents of " << folder << "/" << name << std::string(static_cast<std::size_t>(i), '.');
      }
      const auto digest = file_sha256(path);
      const std::int64_t id = next_id++;
      nodes.push_back({id, folder_id, "file", name, static_cast<std::int64_t>(fs::file_size(path)), id,
                       digest.value_or(""), false});
    }
  }
  if (!made) std::ofstream(root / ".." / "made") << "ok";
  return nodes;
}

// The least work: walk the tree, read and hash every file, then one transaction of as many
// rows as the tree has items, with one prepared statement.
std::size_t baseline(const fs::path& root, const std::vector<std::string>& paths, const fs::path& db_path) {
  std::uint64_t items = 0, bytes = 0;
  orvella::bench::bare_walk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), items, bytes);
  for (const std::string& path : paths) {
    if (path.ends_with(".dat")) (void)file_sha256(root / path);
  }
  fs::remove(db_path);
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL;"
               "CREATE TABLE entries (path TEXT PRIMARY KEY, node_id INTEGER NOT NULL, kind TEXT NOT NULL, "
               "version_id INTEGER, sha256 TEXT, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
               "missing INTEGER NOT NULL DEFAULT 0, restore INTEGER NOT NULL DEFAULT 0);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries (path, node_id, kind, version_id, sha256, size, mtime) "
                     "VALUES (?1, ?2, 'file', ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
  const std::string digest(64, 'a');
  std::int64_t id = 0;
  for (const std::string& path : paths) {
    sqlite3_bind_text(insert, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, ++id);
    sqlite3_bind_text(insert, 3, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 4, 100);
    sqlite3_bind_int64(insert, 5, id);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return paths.size();
}

}  // namespace

int main() {
  map_large_blocks_apart();  // as the program's start-up does
  const fs::path base = bench::kept_folder("orvella-bench-sync-adopt");
  const fs::path root = base / "tree";
  const std::vector<SyncNode> nodes = make_tree(root);

  bench::QuietDesktop desktop;
  const Api api = new_api("http://127.0.0.1:9", "unused");
  bool failed = false;
  std::size_t entries = 0;
  const auto forget_state = [&] {
    for (const char* name : {"state.db", "state.db-wal", "state.db-shm"}) fs::remove(base / name);
  };
  // One adopting pass from a fresh state.db holding the disk's tree; its seconds.
  const auto adopt = [&] {
    forget_state();
    auto store = open_store(base / "state.db");
    auto company = open_store(base / "company.db");
    if (!store || !company) std::exit(1);
    apply_changes(**store, nodes, 1);
    Shared shared(desktop, std::move(*store), std::move(*company), api, Status{});
    const auto start = std::chrono::steady_clock::now();
    const auto tree = TreeRoot::open(root);
    if (!tree) std::exit(1);
    SyncContext context(*tree, SyncArea::Personal, {}, shared, *shared.store, api);
    if (!reconcile(context)) failed = true;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    entries = load_entries(*shared.store).size();
    release_free_memory();  // as the worker does once a cycle's outcome is out
    return took.count();
  };

  // Every item's path, as the rows of the baseline.
  std::vector<std::string> paths;
  std::vector<std::string> folders;
  for (const SyncNode& node : nodes) {
    if (node.kind == "folder") folders.push_back(node.name);
    paths.push_back(node.kind == "folder" ? node.name : folders.back() + "/" + node.name);
  }
  std::size_t rows = 0;
  const auto run_baseline = [&] { return baseline(root, paths, base / "baseline.db"); };
  run_baseline();  // warms the page cache
  const double base_s = orvella::bench::best_seconds(kRuns, run_baseline, rows);
  double adopt_s = 1e30;
  for (int run = 0; run < kRuns; ++run) adopt_s = std::min(adopt_s, adopt());
  forget_state();
  std::printf("rows written by the baseline: %zu, entries after the adopt: %zu\n", rows, entries);
  std::printf("walk, hash and one transaction: %.2f s (best of %d)\n", base_s, kRuns);
  std::printf("adopting pass:                  %.2f s (best of %d)%s\n", adopt_s, kRuns, failed ? " FAILED" : "");
  std::printf("ratio=%.3f\n", base_s / adopt_s);
  return failed || entries != rows ? 1 : 0;
}
