// Resident memory over repeated no-change passes: 20 reconcile passes over the synchronised
// tree of 100,000 files (bench/common/synced_tree.hpp), one after the other on one thread as
// the sync worker runs them. Prints the resident set after the first pass and after the last;
// a program that idles for days must not grow pass after pass. The pass makes no server call.
// Last line: ratio = resident set after pass 1 / resident set after pass 20 (1 or more: no
// growth).
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/memory.hpp"
#include "common/run_size.hpp"
#include "common/synced_tree.hpp"
#include "engine/context.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "platform/memory.hpp"

namespace fs = std::filesystem;
using namespace orvella;

namespace {

const int kPasses = bench::sized(20, 3);

}  // namespace

int main() {
  map_large_blocks_apart();  // as the program's start-up does
  const fs::path base = bench::synced_tree();
  const auto state = bench::open_synced_state(base);
  if (!state) return 1;
  Shared& shared = *state->shared;
  const Api& api = state->api;

  // The passes run on a thread of their own, as on the sync worker.
  long first = 0;
  long last = 0;
  bool failed = false;
  const auto tree = TreeRoot::open(base / "tree");
  if (!tree) return 1;
  std::thread worker([&] {
    for (int pass = 1; pass <= kPasses && !failed; ++pass) {
      SyncContext context(*tree, SyncArea::Personal, {}, shared, *shared.store, api);
      failed = !reconcile(context);
      release_free_memory();  // as the worker does once a cycle's outcome is out
      last = bench::status_kib("VmRSS:");
      if (pass == 1) first = last;
      std::printf("after pass %2d: %6.1f MiB resident\n", pass, static_cast<double>(last) / 1024.0);
    }
  });
  worker.join();
  if (failed) {
    std::printf("a pass failed\n");
    return 1;
  }
  std::printf("resident after pass 1: %.1f MiB, after pass %d: %.1f MiB\n", static_cast<double>(first) / 1024.0,
              kPasses, static_cast<double>(last) / 1024.0);
  std::printf("ratio=%.3f\n", static_cast<double>(first) / static_cast<double>(last));
  return 0;
}
