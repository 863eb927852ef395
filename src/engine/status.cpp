/*
 * Turns `Status` into the JSON the page receives. `write_status_json` appends every field in turn
 * through `write_string` or `write_optional`. `emit_status` builds that string and hands it to the
 * desktop as "status". `write_string` repairs the text with `lossy_utf8` only when it holds a byte
 * of 0x80 or above, then escapes quotes, backslashes and control bytes.
 */
#include "engine/status.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace orvella {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes `text` as a JSON string. Valid UTF-8 goes out as it is; invalid bytes (which only an
// outside text could bring) become U+FFFD so that the page can always parse the record.
void write_string(std::string_view text, std::string& out) {
  // Declared outside the `if` so that the view reassigned below still points at live storage
  // through the loop.
  std::string repaired;
  // Text that is pure ASCII is already valid UTF-8 and skips the repair copy.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  out.push_back('"');
  for (char c : text) {
    // Cast to unsigned so that bytes of 0x80 and above are not negative and do not fall into the
    // control-byte branch below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0f]);
        } else {
          // Bytes of 0x80 and above are copied as they are, being valid UTF-8 after the repair.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write_optional(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    write_string(*text, out);
  } else {
    out.append("null");
  }
}

}  // namespace

Status clone_status(const Status& status) { return status; }

void write_status_json(const Status& status, std::string& out) {
  out.append("{\"state\":");
  write_string(status.state, out);
  out.append(",\"message\":");
  write_string(status.message, out);
  out.append(",\"detail\":");
  write_string(status.detail, out);
  out.append(",\"last_sync\":");
  write_optional(status.last_sync, out);
  out.append(",\"folder\":");
  write_optional(status.folder, out);
  out.append(",\"email\":");
  write_optional(status.email, out);
  out.append(",\"name\":");
  write_optional(status.name, out);
  out.append(",\"server\":");
  write_string(status.server, out);
  out.append(",\"pending\":[");
  // A comma goes only between items, so an empty `pending` writes "[]".
  bool first = true;
  for (const PendingItem& item : status.pending) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"path\":");
    write_string(item.path, out);
    out.append(",\"kind\":");
    write_string(item.kind, out);
    out.push_back('}');
  }
  out.append("],\"company\":");
  write_optional(status.company, out);
  out.push_back('}');
}

void emit_status(Desktop& desktop, const Status& status) {
  std::string json;
  json.reserve(128);
  write_status_json(status, json);
  desktop.emit("status", std::move(json));
}

}  // namespace orvella
