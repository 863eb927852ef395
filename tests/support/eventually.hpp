// Waiting in tests for what another thread or process does: a condition polled with a
// generous deadline, never a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvella::test {

// Polls `done` every 200 ms for at most `limit`, calling `nudge` each second (to wake a worker
// that waits for a signal, say).
inline bool eventually(const std::function<bool()>& done, const std::function<void()>& nudge,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto next_nudge = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= next_nudge) {
      nudge();
      next_nudge = std::chrono::steady_clock::now() + 1s;
    }
    std::this_thread::sleep_for(200ms);
  }
  return done();
}

}  // namespace orvella::test
