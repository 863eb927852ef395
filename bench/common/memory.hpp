// Resident memory of this process for the benchmarks: the current size, and the peak that the
// kernel keeps, which a benchmark resets just before the work it measures.
#pragma once

#include <fstream>
#include <string>

namespace orvella::bench {

// A "Key:   123 kB" line of /proc/self/status, in KiB.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvella::bench
