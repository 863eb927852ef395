// Status: what the page shows about synchronisation, and its JSON form. Every change is
// published as the event "status" with a whole copy of the record (emit_status); the `state`
// command replies with the same JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/desktop.hpp"

namespace orvella {

// An item deleted on the computer but kept on the disk.
struct PendingItem {
  std::string path;  // page path: relative to the sync folder, "Файлы компании/..." for the company tree
  std::string kind;  // "file" or "folder"

  bool operator==(const PendingItem&) const = default;
};

struct Status {
  std::string state{};  // "login", "setup", "syncing", "idle", "offline", "error", "paused", "warning"
  std::string message{};
  std::string detail{};
  std::optional<std::string> last_sync{};  // "%H:%M" of the last successful cycle
  std::optional<std::string> folder{};
  std::optional<std::string> email{};
  std::optional<std::string> name{};
  std::string server{};
  std::vector<PendingItem> pending{};
  std::optional<std::string> company{};

  bool operator==(const Status&) const = default;
};

// A deep copy of every field.
Status clone_status(const Status& status);

// Appends the record to `out` as one compact JSON object, every key present in the order of
// the fields, absent optionals as null.
void write_status_json(const Status& status, std::string& out);

// Sends the record to the page as the event "status".
void emit_status(Desktop& desktop, const Status& status);

}  // namespace orvella
