// The Safe's transfers as the page sees them: the uploads and downloads under way, and the
// outcome of each that has ended, kept until a page has shown it. A page that loads (again,
// once its web process ended) reads the record with `safe_transfers` and follows the event
// "safe_transfers", sent with a whole copy on every change, so it shows a transfer that an
// earlier load of the page started as that page would, and its outcome when it ends.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/desktop.hpp"
#include "engine/ordered_sender.hpp"

namespace orvella {

struct SafeTransfer {
  std::uint64_t id = 0;
  std::string kind{};        // "upload" or "download"
  std::int64_t started = 0;  // seconds since 1970-01-01 UTC
  // An upload: the Safe folder that receives the files, and the local files in order.
  std::int64_t folder_id = 0;
  std::vector<std::string> paths{};
  // A download: the Safe file, the name it is saved under, and the local folder.
  std::int64_t node_id = 0;
  std::string name{};
  std::string folder{};
  // Once ended: the reply its caller got, or the rejection's text.
  std::optional<std::expected<nlohmann::json, std::string>> outcome{};

  bool operator==(const SafeTransfer&) const = default;
};

struct SafeTransfersRecord {
  std::vector<SafeTransfer> under_way;  // in the order they started
  std::vector<SafeTransfer> ended;      // in the order they ended, until a page has shown them

  bool operator==(const SafeTransfersRecord&) const = default;
};

// The record as one JSON object {"under_way": [...], "ended": [...]}. Each transfer has "id",
// "kind", then "folder_id" and "paths" (upload) or "node_id", "name" and "folder" (download),
// then "started"; an ended one also "reply" (the caller's reply, null after a failure) and
// "error" (the rejection's text, null after a success).
std::string safe_transfers_json(const SafeTransfersRecord& record);

// Sends the record to the page as the event "safe_transfers".
void emit_safe_transfers(Desktop& app, const SafeTransfersRecord& record);

class SafeTransfers {
 public:
  // Adds `transfer` to those under way, numbered and stamped now; its id.
  std::uint64_t begin(Desktop& app, SafeTransfer transfer);
  // Moves the transfer `id` to the ended ones with its outcome.
  void end(Desktop& app, std::uint64_t id, std::expected<nlohmann::json, std::string> outcome);
  // Forgets the outcome of the ended transfer `id`, which a page has shown; any other id is
  // ignored.
  void forget(Desktop& app, std::uint64_t id);
  // A copy of the record, taken under its lock.
  SafeTransfersRecord snapshot();

 private:
  // Lock, change, copy, unlock, then send the copy.
  template <class Change>
  void change(Desktop& app, Change&& change);

  std::mutex mutex_;
  SafeTransfersRecord record_;  // guarded by mutex_
  std::uint64_t last_id_ = 0;   // guarded by mutex_
  std::uint64_t copies_ = 0;    // copies of the record taken for sending; guarded by mutex_
  OrderedSender<SafeTransfersRecord> sender_{emit_safe_transfers};
};

// Runs `body`, whose result is the reply of a transfer's command, as the transfer `what`: under
// way while it runs, then ended with its result (or with the text of what it threw).
template <class Body>
auto run_transfer(Desktop& app, SafeTransfers& transfers, SafeTransfer what, Body&& body) -> decltype(body()) {
  const std::uint64_t id = transfers.begin(app, std::move(what));
  try {
    auto result = body();
    if (result) {
      transfers.end(app, id, nlohmann::json(*result));
    } else {
      transfers.end(app, id, std::unexpected(result.error()));
    }
    return result;
  } catch (const std::exception& failed) {
    transfers.end(app, id, std::unexpected(std::string(failed.what())));
    throw;
  }
}

}  // namespace orvella
