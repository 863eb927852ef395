// RecordingDesktop: a Desktop for tests that records everything it is sent, from any thread.
// open_path and open_url succeed unless `fail_opens_with` is set; restart is only counted.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/desktop.hpp"

namespace orvella::test {

class RecordingDesktop : public Desktop {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  std::expected<void, std::string> open_path(const std::string& path) override {
    std::lock_guard lock(mutex_);
    opened_paths_.push_back(path);
    return open_result();
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_urls_.push_back(url);
    return open_result();
  }
  std::expected<void, std::string> restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
    return {};
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }

  // Makes every later open fail with `text`.
  void fail_opens_with(std::string text) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(text);
  }

  // Copies of what was recorded so far.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Payloads of the events named `name`, in the order sent.
  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::string> opened_paths() const {
    std::lock_guard lock(mutex_);
    return opened_paths_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

 private:
  std::expected<void, std::string> open_result() const {
    if (open_failure_) return std::unexpected(*open_failure_);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> opened_paths_;
  std::vector<std::string> opened_urls_;
  int restarts_ = 0;
  std::vector<int> exit_codes_;
  std::optional<std::string> open_failure_;
};

}  // namespace orvella::test
