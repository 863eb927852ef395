// The kept regression cases: shrunk step logs of sequences that once failed, each named by
// the seed that found it. They run on every test run and must keep passing.
#pragma once

#include <cstdint>
#include <vector>

namespace orvella::fuzz {

struct Regression {
  std::uint64_t seed = 0;
  const char* steps = "";  // a step log, one step per line
};

const std::vector<Regression>& regressions();

}  // namespace orvella::fuzz
