/*
 * Keeps the record of the Safe's transfers under one mutex and publishes every change as a whole
 * JSON copy. Each change runs its edit through `change`: the edit works on `record_` under the
 * lock and reports whether anything changed. Only then is a copy taken and numbered, and it is
 * sent after the lock is released. `begin` adds a transfer, `end` moves it to the ended ones,
 * `forget` drops an ended one, and `snapshot` serves a page that loads.
 */
#include "safe/safe_transfers.hpp"

#include <algorithm>
#include <chrono>

namespace orvella {

namespace {

using Json = nlohmann::ordered_json;

Json transfer_json(const SafeTransfer& transfer) {
  Json out = {{"id", transfer.id}, {"kind", transfer.kind}};
  // Any kind other than "upload" is written with the download fields.
  if (transfer.kind == "upload") {
    out["folder_id"] = transfer.folder_id;
    out["paths"] = transfer.paths;
  } else {
    out["node_id"] = transfer.node_id;
    out["name"] = transfer.name;
    out["folder"] = transfer.folder;
  }
  out["started"] = transfer.started;
  // A transfer still under way has neither key; an ended one has both, with exactly one of them
  // null.
  if (transfer.outcome) {
    const auto& outcome = *transfer.outcome;
    out["reply"] = outcome ? Json(*outcome) : Json(nullptr);
    out["error"] = outcome ? Json(nullptr) : Json(outcome.error());
  }
  return out;
}

Json transfers_json(const std::vector<SafeTransfer>& transfers) {
  Json out = Json::array();
  for (const SafeTransfer& transfer : transfers) out.push_back(transfer_json(transfer));
  return out;
}

std::int64_t now_secs() {
  // Wall-clock seconds since the Unix epoch, not the steady clock of the idle lock.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string safe_transfers_json(const SafeTransfersRecord& record) {
  const Json out = {{"under_way", transfers_json(record.under_way)}, {"ended", transfers_json(record.ended)}};
  // Paths and texts from outside may hold bytes that are not UTF-8: they go out as U+FFFD.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit_safe_transfers(Desktop& app, const SafeTransfersRecord& record) {
  app.emit("safe_transfers", safe_transfers_json(record));
}

template <class Change>
void SafeTransfers::change(Desktop& app, Change&& change) {
  SafeTransfersRecord copy;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // An edit that changed nothing sends no event and does not advance the copy number.
    if (!change()) return;
    copy = record_;
    // The number is taken with the copy under the same lock, so a larger number always belongs to
    // a later record, even though sending happens outside the lock.
    number = ++copies_;
  }
  sender_.send(app, number, std::move(copy));
}

std::uint64_t SafeTransfers::begin(Desktop& app, SafeTransfer transfer) {
  std::uint64_t id = 0;
  change(app, [&] {
    // Ids start at 1, so 0 is never issued.
    id = ++last_id_;
    transfer.id = id;
    transfer.started = now_secs();
    // Clearing the outcome keeps a new transfer under way even if the caller passed one in with an
    // outcome set.
    transfer.outcome.reset();
    record_.under_way.push_back(std::move(transfer));
    return true;
  });
  return id;
}

void SafeTransfers::end(Desktop& app, std::uint64_t id, std::expected<nlohmann::json, std::string> outcome) {
  change(app, [&] {
    const auto found = std::ranges::find(record_.under_way, id, &SafeTransfer::id);
    // An unknown or already ended id changes nothing, so no event is sent.
    if (found == record_.under_way.end()) return false;
    SafeTransfer ended = std::move(*found);
    record_.under_way.erase(found);
    ended.outcome = std::move(outcome);
    record_.ended.push_back(std::move(ended));
    return true;
  });
}

void SafeTransfers::forget(Desktop& app, std::uint64_t id) {
  change(app, [&] { return std::erase_if(record_.ended, [id](const SafeTransfer& t) { return t.id == id; }) > 0; });
}

SafeTransfersRecord SafeTransfers::snapshot() {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace orvella
