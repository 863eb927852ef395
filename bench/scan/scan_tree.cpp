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

#include "engine/local_scan.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 100;          // folders in the root
constexpr int kSub = 99;           // folders in each of them: 100 + 100 * 99 = 10,000 folders
constexpr int kFilesPerDir = 10;   // 10,000 * 10 = 100,000 files
constexpr int kRuns = 5;

void make_files(const fs::path& dir) {
  for (int f = 0; f < kFilesPerDir; ++f) {
    std::ofstream(dir / ("file-" + std::to_string(f) + ".dat")) << f;
  }
}

fs::path ensure_tree() {
  const fs::path root = fs::temp_directory_path() / "orvella-bench-scan-tree";
  const fs::path done = fs::temp_directory_path() / "orvella-bench-scan-tree.done";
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

// The least a walk must do: list every folder and read every entry's metadata.
void bare_walk(int fd, std::uint64_t& entries, std::uint64_t& bytes) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  const int dir_fd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    struct stat st;
    if (fstatat(dir_fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++entries;
    bytes += static_cast<std::uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) {
      const int child = openat(dir_fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) bare_walk(child, entries, bytes);
    }
  }
  closedir(dir);
}

double best_seconds(const std::function<std::size_t()>& run, std::size_t& count) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    count = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  const fs::path root = ensure_tree();

  const auto baseline = [&]() -> std::size_t {
    std::uint64_t entries = 0, bytes = 0;
    bare_walk(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), entries, bytes);
    return entries + (bytes == 0 ? 1 : 0);  // keeps the sizes in use
  };
  const auto ours = [&]() -> std::size_t { return orvella::scan_local(root, false).size(); };

  std::size_t base_count = 0, our_count = 0;
  baseline();  // warms the caches
  ours();
  const double base = best_seconds(baseline, base_count);
  const double scan = best_seconds(ours, our_count);
  std::printf("items: baseline %zu, scan_local %zu\n", base_count, our_count);
  std::printf("bare lstat walk: %.1f ms (best of %d)\n", base * 1e3, kRuns);
  std::printf("scan_local:      %.1f ms (best of %d)\n", scan * 1e3, kRuns);
  std::printf("ratio=%.3f\n", base / scan);
  return base_count == our_count ? 0 : 1;
}
