// WebProcessEnds: the recent ends of the window's web process. The window loads its page again
// after an end, which brings the page back to the core's current state; when the ends come one
// after another, loading again only ends it again, so the window stops and lets the user try.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace orvella::gtk {

class WebProcessEnds {
 public:
  using Clock = std::chrono::steady_clock;
  // This many ends within kWhile stop the reloading.
  static constexpr std::size_t kLimit = 3;
  static constexpr std::chrono::seconds kWhile{60};

  // Records an end at `now`; gives whether the page may be loaded again.
  bool may_reload_after(Clock::time_point now) {
    ends_.push_back(now);
    while (now - ends_.front() >= kWhile) ends_.pop_front();
    return ends_.size() < kLimit;
  }

  // The user asked to try again: the ends before count no more.
  void forget() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace orvella::gtk
