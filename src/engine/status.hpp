// Status: what the page shows about synchronisation, and its JSON form. Every change is
// published as the event "status" with a whole copy of the record (emit_status); the `state`
// command replies with the same JSON.
#pragma once

#include <cstdint>
#include <mutex>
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

// Sends copies of the record, numbered in the order they were taken, so that the page always
// receives the newest last: a copy older than one already sent or waiting is dropped, and one
// thread at a time sends, outside every lock, the newest copy waiting; the others only leave
// theirs to it. An event sent from inside the desktop's delivery waits for that delivery to end.
class StatusSender {
 public:
  void send(Desktop& desktop, std::uint64_t number, Status copy);

 private:
  std::mutex mutex_;
  std::uint64_t newest_ = 0;       // the highest number handed in so far
  std::optional<Status> waiting_;  // the copy numbered `newest_`, until it is sent
  bool sending_ = false;           // a thread is sending
};

}  // namespace orvella
