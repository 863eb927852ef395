// Shared pieces of the benchmarks that time a pass over a folder tree: the bare lstat walk
// that serves as their baseline, and the best-of-N timer.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvella::bench {

// The least a walk must do: list every folder and read every entry's metadata. Takes `fd`.
inline void bare_walk(int fd, std::uint64_t& entries, std::uint64_t& bytes) {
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

// The shortest of `runs` runs in seconds; `count` gets what the last run returned. `after`,
// when given, runs after each run, untimed.
inline double best_seconds(int runs, const std::function<std::size_t()>& run, std::size_t& count,
                           const std::function<void()>& after = {}) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    count = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    if (after) after();
  }
  return best;
}

}  // namespace orvella::bench
