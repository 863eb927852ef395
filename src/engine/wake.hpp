// The wake channel of a worker thread: an unbounded first-in first-out channel of unit
// messages with one receiver. Commands and the file watcher send; the worker waits with a
// time limit and then discards whatever else arrived. Sending never blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace orvella {

namespace detail {
struct WakeState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t pending = 0;
};
}  // namespace detail

class WakeSender {
 public:
  void send() const {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->pending;
    }
    state_->arrived.notify_one();
  }

 private:
  friend struct WakeChannel;
  explicit WakeSender(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::WakeState> state_;
};

class WakeReceiver {
 public:
  // Takes one message, waiting at most `limit`; false when none came in time.
  bool recv_for(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, limit, [&] { return state_->pending > 0; })) return false;
    --state_->pending;
    return true;
  }
  // Takes every waiting message without waiting; gives how many there were.
  std::size_t drain() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = state_->pending;
    state_->pending = 0;
    return n;
  }

 private:
  friend struct WakeChannel;
  explicit WakeReceiver(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::WakeState> state_;
};

struct WakeChannel {
  WakeSender sender;
  WakeReceiver receiver;

  static WakeChannel create() {
    auto state = std::make_shared<detail::WakeState>();
    return {WakeSender(state), WakeReceiver(state)};
  }
};

}  // namespace orvella
