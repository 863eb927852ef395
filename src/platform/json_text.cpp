#include "platform/json_text.hpp"

#include <cstddef>
#include <string>

namespace orvella {

namespace {

using nlohmann::json;

// Builds the value with nlohmann's own DOM builder (the one its plain parse uses, so values
// and refusals are exactly those of a plain parse) and counts the open containers on the way
// in: the first one past the bound stops the parse at once. The parser itself is iterative,
// and the builder adds each value in constant time, so reading stays linear in the text.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(json& root) : dom_(root, /*allow_exceptions_=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const json::exception& error) {
    return dom_.parse_error(at, token, error);
  }

 private:
  bool open() {
    if (depth_ >= kJsonMaxDepth) return false;
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;  // containers open around the next value
};

}  // namespace

std::optional<json> parse_json(std::string_view text) {
  json value;
  BoundedBuilder builder(value);
  if (!json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  return value;
}

}  // namespace orvella
