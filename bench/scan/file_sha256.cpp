// Times file_sha256 on a 1 GiB file against `openssl dgst -sha256` of the same file, both with
// the file in the page cache. The file is deleted at the end. Last line: ratio = our
// throughput / openssl's. Skipped (exit 77) on a machine without /usr/bin/openssl.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/child_server.hpp"
#include "common/run_size.hpp"
#include "engine/local_scan.hpp"

namespace fs = std::filesystem;

namespace {

const std::size_t kSize = orvella::bench::sized(std::size_t{1} << 30, std::size_t{16} << 20);
constexpr int kRuns = 3;

// The error_code overload of remove keeps a failed delete from throwing inside a destructor, and
// the object removes the file on every return from main once it has been built, including the
// write-failure return.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

bool write_file(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // 2^20 / 8 = 131,072 values make a 1 MiB block, so a 1 GiB file takes 1,024 writes.
  std::vector<std::uint64_t> block((std::size_t{1} << 20) / sizeof(std::uint64_t));
  // A fixed seed makes the engine's output the same on every run.
  std::mt19937_64 random(42);
  bool ok = true;
  for (std::size_t written = 0; ok && written < kSize; written += block.size() * sizeof(std::uint64_t)) {
    std::generate(block.begin(), block.end(), random);
    // A short write counts as a failure and ends the loop.
    ok = write(fd, block.data(), block.size() * sizeof(std::uint64_t)) ==
         static_cast<ssize_t>(block.size() * sizeof(std::uint64_t));
  }
  // The descriptor is closed even after a failed write, and both the close and the writes must
  // succeed.
  return close(fd) == 0 && ok;
}

// Reads the whole file and throws the bytes away, so both timed sides find it in the page cache;
// the loop stops at end of file (0) or on an error (-1).
void read_once(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(std::size_t{1} << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

// Runs /usr/bin/openssl dgst -sha256 -r on the file and returns its hex digest.
std::string openssl_digest(const fs::path& path) {
  int out[2];
  if (pipe(out) != 0) return {};
  // The parent's pid is taken before fork, because after fork getpid in the child would return the
  // child's own pid.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    orvella::bench::end_with_parent(parent);
    // After dup2 the child's stdout is the pipe, so both original ends are closed and only stdout
    // holds the write end.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/openssl", "openssl", "dgst", "-sha256", "-r", path.c_str(), static_cast<char*>(nullptr));
    // If execl fails, status 127 makes the parent return an empty digest; _exit skips the copied
    // process's exit handlers.
    _exit(127);
  }
  // The parent must drop its write end, or read would never see end of file while a writer stays
  // open.
  close(out[1]);
  std::string text;
  char chunk[256];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal or a nonzero exit gives an empty string, which fails the comparison in main.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  // With -r the hex digest comes before the first space; if there is no space, find returns npos
  // and the whole text is kept.
  return text.substr(0, text.find(' '));
}

template <typename F>
double best_seconds(F run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  if (access("/usr/bin/openssl", X_OK) != 0) {
    std::printf("skipped: there is no /usr/bin/openssl to compare with\n");
    return 77;
  }
  // The pid in the name keeps two concurrent runs from sharing a file.
  const RemoveOnExit file{fs::temp_directory_path() / ("orvella-bench-sha256-" + std::to_string(getpid()))};
  if (!write_file(file.path)) {
    std::fprintf(stderr, "cannot write %s\n", file.path.c_str());
    return 1;
  }
  read_once(file.path);

  std::string ours, theirs;
  // A failed hash becomes an empty string, which fails the check on the last line.
  const double our_time = best_seconds([&] { ours = orvella::file_sha256(file.path).value_or(""); });
  const double their_time = best_seconds([&] { theirs = openssl_digest(file.path); });
  const double gib = static_cast<double>(kSize) / (1 << 30);
  std::printf("digest %s, openssl %s\n", ours.c_str(), theirs.c_str());
  std::printf("file_sha256:        %.3f GiB/s (best of %d)\n", gib / our_time, kRuns);
  std::printf("openssl dgst:       %.3f GiB/s (best of %d)\n", gib / their_time, kRuns);
  // Both sides hash the same bytes, so the time ratio equals the throughput ratio: 0.8 s for ours
  // and 1.0 s for openssl's gives 1.25. The openssl time also includes fork and exec.
  std::printf("ratio=%.3f\n", their_time / our_time);
  // Exits 0 only when our digest is non-empty and equals openssl's.
  return !ours.empty() && ours == theirs ? 0 : 1;
}
