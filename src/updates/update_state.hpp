// Self-update's managed state: `Updates` holds the verified package waiting to be installed
// and the `UpdateState` record that the page sees, sent as the event "update" on every change
// and returned by the command `update_state`. The update thread and the install command
// change it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/desktop.hpp"
#include "platform/updater.hpp"

namespace orvella {

struct UpdateState {
  std::string current;                  // the running version
  std::string error;                    // the last failure of a check, download or install
  std::optional<std::string> available; // the version the last successful check offered
  bool ready = false;                   // a verified package waits in `Updates::package`
  bool installing = false;
  bool manual = false;                  // never set by the program
  bool operator==(const UpdateState&) const = default;
};

// A downloaded update whose signature was verified, held in memory until installed.
struct UpdatePackage {
  Release release;
  std::string bytes;
};

// `package_mutex` and `state_mutex` are never held together: a writer that needs both takes
// and releases the package first.
struct Updates {
  Updates(Desktop& app_, Updater updater_, std::string current) : app(app_), updater(std::move(updater_)) {
    state.current = std::move(current);
  }

  Desktop& app;
  const Updater updater;

  std::mutex package_mutex;
  std::optional<UpdatePackage> package;  // guarded by package_mutex

  std::mutex state_mutex;
  UpdateState state;  // guarded by state_mutex; change it through change_update_state
};

// A copy of the record, taken under its lock.
UpdateState update_snapshot(Updates& updates);

// The record as one JSON object with the keys "current", "available" (null when none),
// "ready", "installing", "error", "manual", in this order.
std::string write_update_state_json(const UpdateState& state);

// Sends the record to the page as the event "update".
void emit_update_state(Desktop& app, const UpdateState& state);

// Lock, change, copy, unlock, then send the copy as "update" outside the lock.
void change_update_state(Updates& updates, const std::function<void(UpdateState&)>& change);

}  // namespace orvella
