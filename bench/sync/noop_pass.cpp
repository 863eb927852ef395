// Times a reconcile pass that finds nothing to do, over 100,000 synchronised files in 10,000
// folders (the store's disk tree and entries seeded to match the files), against the bare
// lstat walk of the same tree. The pass makes no server call, so its client points at an
// unused loopback port. Tree and state are made once in the temporary folder and reused.
// Last line: ratio = walk time / pass time.
#include <cstdio>
#include <filesystem>

#include "common/run_size.hpp"
#include "common/synced_tree.hpp"
#include "common/walk.hpp"
#include "engine/context.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "platform/memory.hpp"
#include "store/sync_state.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const int kRuns = bench::sized(5, 2);

}  // namespace

int main() {
  map_large_blocks_apart();  // as the program's start-up does
  const fs::path base = bench::synced_tree();
  const fs::path root = base / "tree";

  const auto state = bench::open_synced_state(base);
  if (!state) return 1;
  Shared& shared = *state->shared;
  const Api& api = state->api;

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
  release_free_memory();
  const double walk_s = orvella::bench::best_seconds(kRuns, walk, items);
  // Between passes the memory goes back to the system, as the sync worker hands it back after
  // each cycle: every pass takes it again.
  const double pass_s = orvella::bench::best_seconds(kRuns, pass, folders, release_free_memory);
  std::printf("items walked: %zu, disk folders in the pass: %zu, entries: %zu\n", items, folders,
              load_entries(*shared.store).size());
  std::printf("bare lstat walk:  %.1f ms (best of %d)\n", walk_s * 1e3, kRuns);
  std::printf("no-change pass:   %.1f ms (best of %d)%s\n", pass_s * 1e3, kRuns, failed ? " FAILED" : "");
  std::printf("ratio=%.3f\n", walk_s / pass_s);
  return failed ? 1 : 0;
}
