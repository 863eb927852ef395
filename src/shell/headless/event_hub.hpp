// EventHub: hands every event the core sends to the page to each connected listener of the
// bridge's event stream, as Server-Sent Events frames in the order sent. Events sent before a
// listener subscribed are not kept for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::headless {

class EventListener {
 public:
  // The next frame ("event: NAME\ndata: PAYLOAD\n\n"), waiting at most `limit`.
  std::optional<std::string> next(std::chrono::milliseconds limit);

 private:
  friend class EventHub;
  void push(const std::string& frame);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> frames_;
};

class EventHub {
 public:
  // A new listener; it stops receiving once the last pointer to it is gone.
  std::shared_ptr<EventListener> subscribe();
  void publish(std::string_view event, std::string_view payload);

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<EventListener>> listeners_;
};

}  // namespace orvella::headless
