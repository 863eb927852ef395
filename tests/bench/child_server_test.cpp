// A benchmark's server child ends with the benchmark, whichever way the benchmark ends, so that
// what reads the benchmark's output (a pipe, a script's $(...)) sees it end and never waits on.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "common/child_server.hpp"

namespace {

struct WayOut {
  const char* name;
  void (*end)();
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class ChildServerTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(ChildServerTest, EndsWithTheBenchmark) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::fflush(nullptr);
  const pid_t benchmark = ::fork();
  ASSERT_GE(benchmark, 0);
  if (benchmark == 0) {
    ::setpgid(0, 0);  // the test ends the whole group whatever happens
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const orvella::bench::ChildServer server([](const orvella::bench::ChildServer::Ready& ready) { ready(1); });
    GetParam().end();
    std::_Exit(0);
  }
  ::close(out[1]);
  // The output ends once no process holds it any more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    char chunk[256];
    ended = ::poll(&p, 1, 1000) == 1 && ::read(out[0], chunk, sizeof chunk) == 0;
  }
  ::kill(-benchmark, SIGKILL);
  ::waitpid(benchmark, nullptr, 0);
  ::close(out[0]);
  EXPECT_TRUE(ended) << "the server's child still holds the output after the benchmark ended";
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ChildServerTest,
    ::testing::Values(WayOut{"exit", [] { std::exit(1); }}, WayOut{"terminated", [] { ::raise(SIGTERM); }},
                      WayOut{"killed", [] { ::raise(SIGKILL); }}),
    [](const ::testing::TestParamInfo<WayOut>& way) { return std::string(way.param.name); });

}  // namespace
