#include "platform/job_threads.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "platform/sleep.hpp"

namespace orvella {
namespace {

// Every job gets a thread at once, however many are running, and destroying the JobThreads
// stops those still running and waits for them.
TEST(JobThreads, EveryJobRunsAtOnceAndDestructionStopsThem) {
  constexpr int kJobs = 12;
  std::atomic<int> running = 0;
  std::atomic<int> stopped = 0;
  std::promise<void> all_running;
  {
    JobThreads threads;
    for (int i = 0; i < kJobs; ++i) {
      threads.start([&](std::stop_token stop) {
        if (++running == kJobs) all_running.set_value();
        sleep_unless_stopped(std::chrono::hours(1), stop);
        if (stop.stop_requested()) ++stopped;
      });
    }
    EXPECT_EQ(all_running.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  EXPECT_EQ(stopped.load(), kJobs);
}

}  // namespace
}  // namespace orvella
