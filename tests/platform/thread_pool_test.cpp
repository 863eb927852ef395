#include "platform/thread_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include <gtest/gtest.h>

namespace orvella {
namespace {

TEST(ThreadPool, RunsJobsSideBySide) {
  ThreadPool pool(2);
  std::latch both(2);
  std::promise<void> first_done, second_done;
  // Each job waits for the other to start: with one worker at a time this would never end.
  pool.post([&] { both.arrive_and_wait(); first_done.set_value(); });
  pool.post([&] { both.arrive_and_wait(); second_done.set_value(); });
  EXPECT_EQ(first_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadPool, DestructionWaitsForQueuedJobs) {
  std::atomic<int> ran = 0;
  std::promise<void> started;
  std::promise<void> release;
  {
    ThreadPool pool(1);
    pool.post([&, gate = release.get_future().share()] {
      started.set_value();
      gate.wait();
      ++ran;
    });
    pool.post([&] { ran += 10; });
    started.get_future().wait();
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 11);
}

}  // namespace
}  // namespace orvella
