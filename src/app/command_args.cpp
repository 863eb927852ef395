/*
 * Readers that fill strings, signed 64-bit integers, booleans and lists of these from JSON values.
 * Each gives none on success, or a reason text that names the value found and the type expected.
 * read_list applies the element reader to every element. take_arg in the header wraps these
 * reasons with invalid_args.
 */
#include "app/command_args.hpp"

#include <limits>

namespace orvella::args_detail {

namespace {

using nlohmann::json;

// How a mismatching value is named in a reason, e.g. "integer `1`" or "string \"a\"".
std::string describe(const json& value) {
  // A string's dump keeps its quotes and escapes. Any type not listed here, an object among them,
  // is named "map".
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

constexpr std::string_view kText = "a string";
constexpr std::string_view kInteger = "a signed 64-bit integer";

template <class T>
std::optional<std::string> read_list(const json& value, std::vector<T>& out) {
  // `out` is cleared first. On a bad element it keeps the elements read before it, and the reason
  // given is that element's, without its position.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const json& element : value) {
    T item{};
    if (auto reason = read_value(element, item)) return reason;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_value(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, kText);
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_value(const json& value, std::int64_t& out) {
  // Checked before is_number_integer, which is also true for unsigned values. 9223372036854775808
  // is rejected as an invalid value, while 1.0 is rejected as an invalid type (floating point).
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return "invalid value: integer `" + std::to_string(number) + "`, expected " + std::string(kInteger);
    }
    out = static_cast<std::int64_t>(number);
    return std::nullopt;
  }
  if (!value.is_number_integer()) return invalid_type(value, kInteger);
  out = value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> read_value(const json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_value(const json& value, std::vector<std::string>& out) {
  return read_list(value, out);
}

std::optional<std::string> read_value(const json& value, std::vector<std::int64_t>& out) {
  return read_list(value, out);
}

// A non-object `args` looks like a missing key.
const json* find_key(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

// take_arg puts missing_key's text in as the reason, for example "invalid args `p` for command
// `c`: command c missing required key p".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace orvella::args_detail
