// Reads a 4 MB array of small objects (the shape of a wide server reply or a hostile error
// body) with parse_json and, as the baseline, with nlohmann's plain parse of the same text,
// in rounds of one each, back to back. Prints both throughputs of every round and ratio = the
// median over the rounds of baseline time / our time (the machine is shared: a round's pair
// sees the same load, and one disturbed round does not decide).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/run_size.hpp"
#include "platform/json_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::size_t kTextBytes = orvella::bench::sized<std::size_t>(4'000'000, 200'000);
const int kRounds = orvella::bench::sized(7, 3);

// [{"id":0,"ok":true},{"id":1,"ok":false},...] up to about kTextBytes.
std::string small_objects() {
  std::string text = "[";
  for (std::size_t i = 0; text.size() < kTextBytes; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + (i % 2 == 0 ? R"(,"ok":true})" : R"(,"ok":false})");
  }
  return text + "]";
}

template <typename F>
double seconds(F run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string text = small_objects();
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::vector<double> ratios;
  bool same = true;
  for (int round = 0; round < kRounds; ++round) {
    nlohmann::json theirs;
    std::optional<nlohmann::json> ours;
    const double their_time = seconds([&] { theirs = nlohmann::json::parse(text); });
    const double our_time = seconds([&] { ours = orvella::parse_json(text); });
    same = same && ours && *ours == theirs;
    std::printf("round %d: parse_json %.1f MB/s, nlohmann parse %.1f MB/s\n", round + 1, mb / our_time,
                mb / their_time);
    ratios.push_back(their_time / our_time);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%.1f MB, %zu objects, same values: %s\n", mb, nlohmann::json::parse(text).size(), same ? "yes" : "no");
  std::printf("ratio=%.3f\n", ratios[ratios.size() / 2]);
  return same ? 0 : 1;
}
