// How much work a benchmark does. scripts/bench.sh runs each at full size; with
// ORVELLA_BENCH_SHORT=1 in the environment (the test suite's setting) each takes the same steps
// over a little data, so that it ends in seconds even when built with the sanitizers and shows
// that it still works to its end. The figures of a short run mean nothing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvella::bench {

inline bool short_run() {
  static const bool short_form = [] {
    const char* value = std::getenv("ORVELLA_BENCH_SHORT");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
  }();
  return short_form;
}

// `full` in a full-size run, `short_form` in a short one.
template <class T>
T sized(T full, T short_form) {
  return short_run() ? short_form : full;
}

// The folder `name` in the temporary folder, where a benchmark keeps what takes long to make
// for its later runs; the short form keeps its own, so that neither takes the other's.
inline std::filesystem::path kept_folder(const std::string& name) {
  return std::filesystem::temp_directory_path() / (short_run() ? name + "-short" : name);
}

}  // namespace orvella::bench
