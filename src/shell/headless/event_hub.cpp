/*
 * Fans out Server-Sent Events frames. EventHub keeps weak pointers to its listeners, publish
 * formats each frame once and queues it on every live listener, and each EventListener holds its
 * frames until next takes them.
 */
#include "shell/headless/event_hub.hpp"

#include <algorithm>

namespace orvella::headless {

std::optional<std::string> EventListener::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; after `limit` with an empty queue the caller
  // gets nullopt.
  if (!arrived_.wait_for(lock, limit, [&] { return !frames_.empty(); })) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void EventListener::push(const std::string& frame) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
  }
  // Notified after the lock is released, so the woken reader does not block on it at once.
  arrived_.notify_one();
}

std::shared_ptr<EventListener> EventHub::subscribe() {
  auto listener = std::make_shared<EventListener>();
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
  return listener;
}

void EventHub::publish(std::string_view event, std::string_view payload) {
  std::string frame;
  frame.append("event: ").append(event).append("\ndata: ").append(payload).append("\n\n");
  // Under the hub's lock, so that every listener gets the frames in the same order.
  std::lock_guard lock(mutex_);
  // Dropped listeners are pruned on each publish, so the list shrinks only when an event is sent.
  std::erase_if(listeners_, [](const std::weak_ptr<EventListener>& l) { return l.expired(); });
  for (const auto& weak : listeners_) {
    if (auto listener = weak.lock()) listener->push(frame);
  }
}

}  // namespace orvella::headless
