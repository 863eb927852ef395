// A sleep that a stop request cuts short: the worker threads wait between their rounds with it,
// so that tests can end them at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orvella {

// Sleeps for `duration`, or less when a stop is requested.
inline void sleep_unless_stopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace orvella
