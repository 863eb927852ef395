/*
 * Turns reply bodies into typed records under strict rules. nlohmann's SAX parser feeds Builder,
 * which builds a Value tree that keeps every occurrence of a key and the difference between
 * integers and other numbers. Overloads of read then convert one Value into a scalar, optional,
 * list or record, and each record is a list of Field entries checked by read_fields. parse_record
 * is the only way in: it returns false on any syntax error or unmet rule, and the output may then
 * hold the fields written before the failure.
 */
#include "api/json_records.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_text.hpp"

namespace orvella {

namespace {

// A parsed JSON value that keeps what strict reading needs and nlohmann's DOM loses: every
// occurrence of a key and whether a number was written as an integer.
struct Value {
  // JSON null; read of an optional turns it into none.
  struct Null {};
  // Only a marker: the number itself is dropped, so a field read as an integer fails when the
  // server writes it with a fraction or an exponent (5.0, 1e3).
  struct Float {};
  using Members = std::vector<std::pair<std::string, Value>>;
  using Items = std::vector<Value>;
  // nlohmann reports negative integers as signed and non-negative ones as unsigned, so 7 lands in
  // std::uint64_t and -7 in std::int64_t.
  std::variant<Null, bool, std::int64_t, std::uint64_t, Float, std::string, Items, Members> data;
};

// Builds a Value from nlohmann's SAX events.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The parsed result, valid once sax_parse has returned true.
  Value root;

  bool null() override { return put(Value{Value::Null{}}); }
  bool boolean(bool v) override { return put(Value{v}); }
  bool number_integer(number_integer_t v) override { return put(Value{std::int64_t{v}}); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value{std::uint64_t{v}}); }
  bool number_float(number_float_t, const string_t&) override { return put(Value{Value::Float{}}); }
  bool string(string_t& v) override { return put(Value{std::move(v)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value{Value::Members{}}); }
  // Each key adds a new member, even when the same key is already there, so duplicates survive for
  // read_fields to reject.
  bool key(string_t& k) override {
    std::get<Value::Members>(stack_.back()->data).emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value{Value::Items{}}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The open arrays and objects, innermost last. A pointer stays valid because its parent gets no
  // new element until this child closes.
  std::vector<Value*> stack_;

  // Where the next value goes: the root, the last key's slot, or a new array element.
  Value* slot() {
    if (stack_.empty()) {
      return &root;
    }
    auto& data = stack_.back()->data;
    // In an array each value is a new element. In an object it fills the slot that key() has just
    // appended.
    if (auto* items = std::get_if<Value::Items>(&data)) return &items->emplace_back();
    return &std::get<Value::Members>(data).back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    // Nesting deeper than kJsonMaxDepth stops the parse, and the body is rejected.
    if (stack_.size() >= kJsonMaxDepth) return false;
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

std::optional<Value> parse_value(std::string_view body) {
  Builder builder;
  try {
    // Strict mode rejects anything after the first value, e.g. "{} {}". A callback returning false
    // also ends here with false.
    if (!nlohmann::json::sax_parse(body, &builder, nlohmann::json::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(builder.root);
}

// --- Typed reading of one value --------------------------------------------------------

bool read(const Value& v, std::int64_t& out) {
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) {
    out = *i;
    return true;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
    // 9223372036854775808 is rejected instead of wrapping to a negative id.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(*u);
    return true;
  }
  return false;
}

bool read(const Value& v, std::uint64_t& out) {
  // Only the unsigned form is accepted, so -1 fails here.
  const auto* u = std::get_if<std::uint64_t>(&v.data);
  if (u == nullptr) return false;
  out = *u;
  return true;
}

bool read(const Value& v, std::uint32_t& out) {
  std::uint64_t wide = 0;
  // 4294967296 or more fails instead of being truncated.
  if (!read(v, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read(const Value& v, bool& out) {
  const auto* b = std::get_if<bool>(&v.data);
  if (b == nullptr) return false;
  out = *b;
  return true;
}

bool read(const Value& v, std::string& out) {
  const auto* s = std::get_if<std::string>(&v.data);
  if (s == nullptr) return false;
  out = *s;
  return true;
}

bool read(const Value& v, SyncNode& out);
bool read(const Value& v, FolderItem& out);
bool read(const Value& v, NodeRef& out);
bool read(const Value& v, Account& out);

template <class T>
bool read(const Value& v, std::optional<T>& out) {
  // null gives none; any other value must read as T.
  if (std::holds_alternative<Value::Null>(v.data)) {
    out.reset();
    return true;
  }
  return read(v, out.emplace());
}

template <class T>
bool read(const Value& v, std::vector<T>& out) {
  const auto* items = std::get_if<Value::Items>(&v.data);
  if (items == nullptr) return false;
  // One bad element fails the whole list, and the elements read before it stay in `out`.
  out.clear();
  out.reserve(items->size());
  for (const Value& item : *items) {
    if (!read(item, out.emplace_back())) return false;
  }
  return true;
}

// --- Records as lists of field descriptions ---------------------------------------------

// Required: must be present. Optional: may be missing (none) or null. Default: may be
// missing, then the member keeps its initial value.
enum class Presence { Required, Optional, Default };

// One expected key of a record: its name, whether it may be missing, and how to read its value
// into the bound member.
struct Field {
  std::string_view key;
  Presence presence;
  std::function<bool(const Value&)> read;
};

template <class T>
Field field(std::string_view key, Presence presence, T& member) {
  // The lambda holds a reference to the member, so a Field must not outlive the record it writes.
  // Here each Field lives only for the read_fields call.
  return {key, presence, [&member](const Value& v) { return read(v, member); }};
}

bool read_fields(const Value& v, std::initializer_list<Field> fields) {
  const auto* members = std::get_if<Value::Members>(&v.data);
  if (members == nullptr) return false;
  for (const Field& f : fields) {
    const Value* found = nullptr;
    // Each listed field scans all members. Keys that are not listed are ignored, duplicates of
    // them included.
    for (const auto& [key, value] : *members) {
      if (key != f.key) continue;
      if (found != nullptr) return false;  // a listed key given twice
      found = &value;
    }
    // Optional and Default are handled alike here: a missing key leaves the member as it was.
    if (found == nullptr) {
      if (f.presence == Presence::Required) return false;
      continue;
    }
    // Stops at the first value of the wrong type. Members read before it keep their new values.
    if (!f.read(*found)) return false;
  }
  return true;
}

constexpr auto kRequired = Presence::Required;
constexpr auto kOptional = Presence::Optional;

bool read(const Value& v, SyncNode& out) {
  return read_fields(v, {field("id", kRequired, out.id), field("parent_id", kOptional, out.parent_id),
                         field("kind", kRequired, out.kind), field("name", kRequired, out.name),
                         field("size", kRequired, out.size),
                         field("version_id", kOptional, out.version_id),
                         field("sha256", kOptional, out.sha256),
                         field("deleted", kRequired, out.deleted)});
}

bool read(const Value& v, FolderItem& out) {
  return read_fields(v, {field("id", kRequired, out.id), field("kind", kRequired, out.kind),
                         field("name", kRequired, out.name), field("size", kRequired, out.size),
                         field("updated_at", kRequired, out.updated_at)});
}

bool read(const Value& v, NodeRef& out) { return read_fields(v, {field("id", kRequired, out.id)}); }

bool read(const Value& v, Account& out) {
  return read_fields(v, {field("email", kRequired, out.email), field("name", kRequired, out.name),
                         field("totp_enabled", kRequired, out.totp_enabled)});
}

bool read(const Value& v, SyncChanges& out) {
  return read_fields(v, {field("items", kRequired, out.items), field("cursor", kRequired, out.cursor),
                         field("more", kRequired, out.more)});
}

bool read(const Value& v, CompanyChanges& out) {
  return read_fields(v, {field("items", kRequired, out.items), field("cursor", kRequired, out.cursor),
                         field("more", kRequired, out.more), field("company", kRequired, out.company),
                         field("scope", kRequired, out.scope),
                         field("editable", kRequired, out.editable),
                         field("readonly", Presence::Default, out.readonly)});
}

bool read(const Value& v, FolderOut& out) {
  return read_fields(v, {field("items", kRequired, out.items), field("path", kRequired, out.path)});
}

bool read(const Value& v, UploadOut& out) {
  return read_fields(v, {field("id", kRequired, out.id), field("part_bytes", kRequired, out.part_bytes),
                         field("parts", kRequired, out.parts)});
}

bool read(const Value& v, UploadDone& out) {
  return read_fields(v, {field("node", kRequired, out.node),
                         field("version_id", kRequired, out.version_id)});
}

bool read(const Value& v, LoginResult& out) {
  return read_fields(v, {field("token", kRequired, out.token), field("user", kRequired, out.user)});
}

bool read(const Value& v, VaultKeys& out) {
  return read_fields(v, {field("iterations", kRequired, out.iterations),
                         field("salt", kRequired, out.salt), field("iv", kRequired, out.iv),
                         field("wrapped", kRequired, out.wrapped),
                         field("recovery_iv", kRequired, out.recovery_iv),
                         field("recovery_wrapped", kRequired, out.recovery_wrapped),
                         field("root_id", kRequired, out.root_id)});
}

template <class T>
bool parse_body(std::string_view body, T& out) {
  // A syntax error and a record that breaks the rules give the same false.
  const std::optional<Value> value = parse_value(body);
  return value && read(*value, out);
}

}  // namespace

bool parse_record(std::string_view body, SyncChanges& out) { return parse_body(body, out); }
bool parse_record(std::string_view body, CompanyChanges& out) { return parse_body(body, out); }
bool parse_record(std::string_view body, FolderOut& out) { return parse_body(body, out); }
bool parse_record(std::string_view body, NodeRef& out) { return parse_body(body, out); }
bool parse_record(std::string_view body, UploadOut& out) { return parse_body(body, out); }
bool parse_record(std::string_view body, UploadDone& out) { return parse_body(body, out); }
bool parse_record(std::string_view body, LoginResult& out) { return parse_body(body, out); }
// A JSON null body yields none (Safe not enabled). Any other body must be a complete VaultKeys
// record.
bool parse_record(std::string_view body, std::optional<VaultKeys>& out) { return parse_body(body, out); }

}  // namespace orvella
