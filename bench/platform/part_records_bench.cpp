// What start-up pays to remove the part files that a killed run left, when nothing was
// recorded: keep_transient_records on the records folder, empty as any run leaves it (and, the
// cheaper case, missing as before the first download). The baseline is what every start does
// anyway just before: opening state.db. Rounds of a thousand of each, back to back; prints both
// times per call of every round and ratio = the median over the rounds of baseline time / our
// time (above 1: the cleanup costs that many times less than opening the store).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/run_size.hpp"
#include "platform/transient_file.hpp"
#include "store/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const int kCalls = orvella::bench::sized(1'000, 50);
const int kRounds = orvella::bench::sized(7, 3);

template <typename F>
double microseconds_per_call(F run) {
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) run();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("orvella-bench-records-" + std::to_string(::getpid()));
  fs::create_directories(data / "part-files");
  (void)orvella::open_store(data / "state.db");
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double store = microseconds_per_call([&] { (void)orvella::open_store(data / "state.db"); });
    const double empty = microseconds_per_call([&] { orvella::keep_transient_records(data / "part-files"); });
    const double missing = microseconds_per_call([&] { orvella::keep_transient_records(data / "none"); });
    std::printf("round %d: open state.db %.1f us, records: empty folder %.2f us, no folder %.2f us\n", round + 1, store,
                empty, missing);
    ratios.push_back(store / empty);
  }
  fs::remove_all(data);
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio=%.3f\n", ratios[ratios.size() / 2]);
  return 0;
}
