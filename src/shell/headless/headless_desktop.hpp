// The bridge's Desktop: events go to the event hub, and what the opener would open is only
// recorded (listed by GET /opened). The picker answers from a queue that tests fill (POST
// /picker). Restarting runs the bridge's program file anew.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/desktop.hpp"
#include "shell/headless/event_hub.hpp"

namespace orvella::headless {

class HeadlessDesktop final : public Desktop {
 public:
  explicit HeadlessDesktop(EventHub& hub) : hub_(hub) {}

  void emit(std::string_view event, std::string payload) override;
  std::expected<void, std::string> open_path(const std::string& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  // Runs the bridge's program file anew with the same arguments (after an update, the new
  // version) once the stores are committed; should that fail, the bridge goes on and the
  // failure is returned.
  std::expected<void, std::string> restart() override;
  // Commits the stores, flushes standard output and ends the process with `code`.
  void exit(int code) override;

  // Every open request so far, in order: [{"kind": "path"|"url", "target": TEXT}].
  nlohmann::json opened() const;

  // Queues the picker's next answer: a path, a list of paths or null.
  void queue_pick(nlohmann::json answer);
  // The oldest queued answer; null when none is queued (as when the user cancels).
  nlohmann::json next_pick();

 private:
  void record(const char* kind, const std::string& target);

  EventHub& hub_;
  mutable std::mutex mutex_;
  nlohmann::json opened_ = nlohmann::json::array();
  std::deque<nlohmann::json> picks_;
};

}  // namespace orvella::headless
