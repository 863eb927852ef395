// Taking a command's arguments from the JSON object of its call: one reader per argument type
// (text, integer, true/false, lists, and the "or null" forms as std::optional) and the
// rejection text of an argument that cannot be taken. Used by the command dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvella {

namespace args_detail {

// Each reader fills `out` from `value` and gives none, or the reason it cannot.
std::optional<std::string> read_value(const nlohmann::json& value, std::string& out);
std::optional<std::string> read_value(const nlohmann::json& value, std::int64_t& out);
std::optional<std::string> read_value(const nlohmann::json& value, bool& out);
std::optional<std::string> read_value(const nlohmann::json& value, std::vector<std::string>& out);
std::optional<std::string> read_value(const nlohmann::json& value, std::vector<std::int64_t>& out);

// The value under `key`, or null when `args` is not an object or lacks the key.
const nlohmann::json* find_key(const nlohmann::json& args, std::string_view key);

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

template <class T>
struct OrNull : std::false_type {};
template <class T>
struct OrNull<std::optional<T>> : std::true_type {};

}  // namespace args_detail

// The argument `key` of the call `command` as T; T = std::optional<U> is the "or null" form,
// for which a missing key or JSON null gives none. The error is the whole rejection text.
template <class T>
std::expected<T, std::string> take_arg(const nlohmann::json& args, std::string_view command,
                                       std::string_view key) {
  using namespace args_detail;
  const nlohmann::json* value = find_key(args, key);
  if constexpr (OrNull<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
    typename T::value_type out{};
    if (auto reason = read_value(*value, out)) return std::unexpected(invalid_args(key, command, *reason));
    return T{std::move(out)};
  } else {
    if (value == nullptr) return std::unexpected(invalid_args(key, command, missing_key(command, key)));
    T out{};
    if (auto reason = read_value(*value, out)) return std::unexpected(invalid_args(key, command, *reason));
    return out;
  }
}

}  // namespace orvella
