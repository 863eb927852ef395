#include "platform/json_text.hpp"

namespace orvella {

std::optional<nlohmann::json> parse_json(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  // The parser itself keeps no stack of its own frames; a value deeper than the bound is
  // dropped as it is read, and the text is refused.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t bound = [&too_deep](int depth, Event event, nlohmann::json&) {
    // `depth` counts the containers that hold the one being opened.
    if ((event == Event::object_start || event == Event::array_start) &&
        static_cast<std::size_t>(depth) >= kJsonMaxDepth) {
      too_deep = true;
    }
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, bound, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace orvella
