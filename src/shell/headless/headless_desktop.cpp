/*
 * Implements Desktop with no real desktop. emit forwards to the EventHub, open requests only
 * append to a JSON list, and picker answers come from a queue. One mutex guards both lists, since
 * route handlers run on separate connection threads.
 */
#include "shell/headless/headless_desktop.hpp"

#include "shell/program_end.hpp"

namespace orvella::headless {

void HeadlessDesktop::emit(std::string_view event, std::string payload) { hub_.publish(event, payload); }

std::expected<void, std::string> HeadlessDesktop::open_path(const std::string& path) {
  record("path", path);
  return {};
}

std::expected<void, std::string> HeadlessDesktop::open_url(const std::string& url) {
  record("url", url);
  return {};
}

// Whatever start_new_version returns is wrapped as the error, so this path never reports success.
std::expected<void, std::string> HeadlessDesktop::restart() { return std::unexpected(start_new_version()); }

void HeadlessDesktop::exit(int code) { end_program(code); }

nlohmann::json HeadlessDesktop::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void HeadlessDesktop::queue_pick(nlohmann::json answer) {
  std::lock_guard lock(mutex_);
  picks_.push_back(std::move(answer));
}

nlohmann::json HeadlessDesktop::next_pick() {
  std::lock_guard lock(mutex_);
  // An empty queue gives null, the same answer a cancelled pick has.
  if (picks_.empty()) return nullptr;
  nlohmann::json answer = std::move(picks_.front());
  picks_.pop_front();
  return answer;
}

void HeadlessDesktop::record(const char* kind, const std::string& target) {
  std::lock_guard lock(mutex_);
  opened_.push_back({{"kind", kind}, {"target", target}});
}

}  // namespace orvella::headless
