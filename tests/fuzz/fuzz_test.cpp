// Randomized two-sided sync sequences in-process, each generated from its seed, checked by the
// oracle whenever both sides settle. A failing sequence is shrunk to a short step log, which
// is printed with its seed; the kept regression cases replay such logs.
//
//   ORVELLA_FUZZ_SEQUENCES=N   sequences in all over the shards (default 320)
//   ORVELLA_FUZZ_PROCESS_SEQUENCES=N  sequences with the program as a killed process (default 4)
//   ORVELLA_FUZZ_FIRST_SEED=S  the first seed (default 1)
//   ORVELLA_FUZZ_SEED=S        replay that one seed and print its step log (with
//                              ORVELLA_FUZZ_PROCESS=1: its sequence with the program as a process)
//   ORVELLA_FUZZ_STEPS=FILE    replay the step log in FILE
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "fuzz/regressions.hpp"
#include "fuzz/steps.hpp"
#include "fuzz/world.hpp"
#include "store/store.hpp"

namespace orvella::fuzz {

void PrintTo(const Regression& kept, std::ostream* out) { *out << "seed " << kept.seed; }

namespace {

constexpr int kShards = 32;
constexpr int kProcessShards = 4;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// A store write that fails stops the program; here it ends the sequence as a failure.
struct ProgramStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<Failure> run_sequence(const std::vector<Step>& steps, bool process = false) {
  set_store_failure_handler([](const std::string& message) { throw ProgramStopped(message); });
  FuzzWorld world(process);
  try {
    return world.run(steps);
  } catch (const ProgramStopped& stopped) {
    return Failure{steps.size(), std::string("the program stopped: ") + stopped.what()};
  }
}

// Drops chunks of steps, halving the chunk size, as long as the sequence still fails; the
// final Settle stays so that the checks run.
std::vector<Step> shrink(std::vector<Step> steps, Failure& failure) {
  steps.resize(std::min(steps.size(), failure.step + 1));
  if (steps.back().op != Op::Settle) steps.push_back({Op::Settle});
  int runs = 0;
  for (std::size_t chunk = steps.size() / 2; chunk >= 1 && runs < 300; chunk = chunk / 2) {
    for (std::size_t from = 0; from + 1 < steps.size() && runs < 300;) {
      std::vector<Step> shorter = steps;
      const std::size_t end = std::min(from + chunk, shorter.size() - 1);
      shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(from), shorter.begin() + static_cast<std::ptrdiff_t>(end));
      ++runs;
      if (auto failed = run_sequence(shorter)) {
        steps = std::move(shorter);
        failure = *failed;
      } else {
        from += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return steps;
}

std::string report(std::uint64_t seed, const std::vector<Step>& steps, const Failure& failure) {
  std::ostringstream out;
  out << "seed " << seed << ": " << failure.what << " (at step " << failure.step << ")\n"
      << "replay: ORVELLA_FUZZ_SEED=" << seed << "; minimal step log:\n"
      << to_text(steps);
  return out.str();
}

void run_seed(std::uint64_t seed) {
  const std::vector<Step> steps = generate(seed);
  auto failure = run_sequence(steps);
  if (!failure) return;
  const auto minimal = shrink(steps, *failure);
  ADD_FAILURE() << report(seed, minimal, *failure);
}

// Sequences with the program as a process, killed mid-cycle: the kills fall by the clock, so
// a replay repeats the steps but not the exact moments; they are not shrunk.
void run_process_seed(std::uint64_t seed) {
  const std::vector<Step> steps = generate(seed, true);
  if (auto failure = run_sequence(steps, true)) ADD_FAILURE() << "(the program as a process) " << report(seed, steps, *failure);
}

class RandomSequences : public ::testing::TestWithParam<int> {};

TEST_P(RandomSequences, NoDataLostAndBothSidesAgree) {
  const std::uint64_t total = env_number("ORVELLA_FUZZ_SEQUENCES", 320);
  const std::uint64_t first = env_number("ORVELLA_FUZZ_FIRST_SEED", 1);
  for (std::uint64_t i = static_cast<std::uint64_t>(GetParam()); i < total; i += kShards) run_seed(first + i);
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomSequences, ::testing::Range(0, kShards));

class ProcessSequences : public ::testing::TestWithParam<int> {};

TEST_P(ProcessSequences, SurviveKillsMidCycle) {
  const std::uint64_t total = env_number("ORVELLA_FUZZ_PROCESS_SEQUENCES", 4);
  const std::uint64_t first = env_number("ORVELLA_FUZZ_FIRST_SEED", 1);
  for (std::uint64_t i = static_cast<std::uint64_t>(GetParam()); i < total; i += kProcessShards) run_process_seed(first + i);
}

INSTANTIATE_TEST_SUITE_P(Shards, ProcessSequences, ::testing::Range(0, kProcessShards));

TEST(Replay, OneSeedOrStepLog) {
  if (const char* seed = std::getenv("ORVELLA_FUZZ_SEED")) {
    const bool process = std::getenv("ORVELLA_FUZZ_PROCESS") != nullptr;
    const auto steps = generate(std::strtoull(seed, nullptr, 10), process);
    std::cout << to_text(steps);
    const auto failure = run_sequence(steps, process);
    EXPECT_FALSE(failure) << failure->what << " (at step " << failure->step << ")";
  }
  if (const char* file = std::getenv("ORVELLA_FUZZ_STEPS")) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const auto failure = run_sequence(parse_steps(text.str()));
    EXPECT_FALSE(failure) << failure->what << " (at step " << failure->step << ")";
  }
}

TEST(StepLog, ReadsBackEveryGeneratedStep) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    const auto steps = generate(seed);
    EXPECT_EQ(parse_steps(to_text(steps)), steps) << seed;
  }
}

class KeptCases : public ::testing::TestWithParam<Regression> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptCases);

TEST_P(KeptCases, StayFixed) {
  const auto failure = run_sequence(parse_steps(GetParam().steps));
  EXPECT_FALSE(failure) << "seed " << GetParam().seed << ": " << failure->what << " (at step " << failure->step << ")";
}

INSTANTIATE_TEST_SUITE_P(Regressions, KeptCases, ::testing::ValuesIn(regressions()),
                         [](const auto& kept) { return "seed" + std::to_string(kept.param.seed); });

}  // namespace
}  // namespace orvella::fuzz
