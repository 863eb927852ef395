// The synchronised tree of the no-change benchmarks: 100,000 files in 10,000 folders below
// "{temp}/orvella-bench-sync-noop/tree", with a state.db whose disk tree and entries match the
// files. Made once and reused by later runs; opened as the program opens its state.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/quiet_desktop.hpp"
#include "common/run_size.hpp"
#include "engine/shared.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

namespace orvella::bench {

namespace synced_tree_detail {

namespace fs = std::filesystem;

inline const int kTop = sized(100, 10);  // 100 + 100 * 99 = 10,000 folders
inline const int kSub = sized(99, 9);
constexpr int kFilesPerDir = 10;  // 100,000 files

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

}  // namespace synced_tree_detail

// The folder holding "tree" and "state.db"; makes them when an earlier run has not.
inline std::filesystem::path synced_tree() {
  namespace fs = std::filesystem;
  using namespace synced_tree_detail;
  const fs::path base = kept_folder("orvella-bench-sync-noop");
  const fs::path root = base / "tree";
  const fs::path done = base / "done";
  if (fs::exists(done)) return base;
  std::printf("making the tree and its state in %s\n", base.c_str());
  fs::remove_all(base);
  fs::create_directories(root);
  auto store = open_store(base / "state.db");
  if (!store) return base;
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
  return base;
}

// The tree's state opened as the program opens it, for passes that make no server call: the
// client points at an unused loopback port and the desktop drops every event.
struct SyncedState {
  QuietDesktop desktop;
  Api api = new_api("http://127.0.0.1:9", "unused");
  std::unique_ptr<Shared> shared;
};

// None when a database cannot be opened.
inline std::unique_ptr<SyncedState> open_synced_state(const std::filesystem::path& base) {
  auto state = std::make_unique<SyncedState>();
  auto store = open_store(base / "state.db");
  auto company = open_store(base / "company.db");
  if (!store || !company) return nullptr;
  state->shared = std::make_unique<Shared>(state->desktop, std::move(*store), std::move(*company), state->api, Status{});
  return state;
}

}  // namespace orvella::bench
