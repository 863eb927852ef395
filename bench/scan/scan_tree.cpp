// Times scan_local on a tree of 100,000 files in 10,000 folders against a bare walk of the
// same tree (opendir/readdir/fstatat, nothing kept). The tree is made once in the temporary
// folder and reused. Last line: ratio = baseline time / scan time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/run_size.hpp"
#include "common/walk.hpp"
#include "engine/local_scan.hpp"

namespace fs = std::filesystem;

namespace {

const int kTop = orvella::bench::sized(100, 10);  // folders in the root
const int kSub = orvella::bench::sized(99, 9);    // folders in each of them: 100 + 100 * 99 = 10,000 folders
constexpr int kFilesPerDir = 10;                  // 10,000 * 10 = 100,000 files
const int kRuns = orvella::bench::sized(5, 2);

void make_files(const fs::path& dir) {
  for (int f = 0; f < kFilesPerDir; ++f) {
    std::ofstream(dir / ("file-" + std::to_string(f) + ".dat")) << f;
  }
}

fs::path ensure_tree() {
  const fs::path root = orvella::bench::kept_folder("orvella-bench-scan-tree");
  const fs::path done = root.string() + ".done";
  if (fs::exists(done)) return root;
  std::printf("making the tree in %s\n", root.c_str());
  fs::remove_all(root);
  for (int t = 0; t < kTop; ++t) {
    const fs::path top = root / ("folder-" + std::to_string(t));
    fs::create_directories(top);
    make_files(top);
    for (int s = 0; s < kSub; ++s) {
      const fs::path sub = top / ("sub-" + std::to_string(s));
      fs::create_directory(sub);
      make_files(sub);
    }
  }
  std::ofstream(done) << "ok";
  return root;
}

}  // namespace

int main() {
  const fs::path root = ensure_tree();

  const auto baseline = [&]() -> std::size_t {
    std::uint64_t entries = 0, bytes = 0;
    orvella::bench::bare_walk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), entries, bytes);
    return entries + (bytes == 0 ? 1 : 0);  // keeps the sizes in use
  };
  const auto tree = orvella::TreeRoot::open(root);
  if (!tree) return 1;
  const auto ours = [&]() -> std::size_t { return orvella::scan_local(*tree, false).value_or(orvella::LocalMap{}).size(); };

  std::size_t base_count = 0, our_count = 0;
  baseline();  // warms the caches
  ours();
  const double base = orvella::bench::best_seconds(kRuns, baseline, base_count);
  const double scan = orvella::bench::best_seconds(kRuns, ours, our_count);
  std::printf("items: baseline %zu, scan_local %zu\n", base_count, our_count);
  std::printf("bare lstat walk: %.1f ms (best of %d)\n", base * 1e3, kRuns);
  std::printf("scan_local:      %.1f ms (best of %d)\n", scan * 1e3, kRuns);
  std::printf("ratio=%.3f\n", base / scan);
  return base_count == our_count ? 0 : 1;
}
