// A desktop for benchmarks that drops every event and opens nothing.
#pragma once

#include "engine/desktop.hpp"

namespace orvella::bench {

class QuietDesktop : public Desktop {
 public:
  void emit(std::string_view, std::string) override {}
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::expected<void, std::string> restart() override { return {}; }
  void exit(int) override {}
};

}  // namespace orvella::bench
