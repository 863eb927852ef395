/*
 * Keeps the update record behind state_mutex. update_snapshot copies it. change_update_state edits
 * it and copies it under the lock, then sends the copy only after the lock is released. The page
 * thus receives a consistent record, and nothing it triggers runs with the lock held.
 */
#include "updates/update_state.hpp"

#include <nlohmann/json.hpp>

namespace orvella {

UpdateState update_snapshot(Updates& updates) {
  std::lock_guard lock(updates.state_mutex);
  return updates.state;
}

// The dump is compact (indent -1) with ensure_ascii off, so non-ASCII text stays as UTF-8.
std::string write_update_state_json(const UpdateState& state) {
  const nlohmann::ordered_json record{
      {"current", state.current},
      {"available", state.available ? nlohmann::ordered_json(*state.available) : nlohmann::ordered_json(nullptr)},
      {"ready", state.ready},
      {"installing", state.installing},
      {"error", state.error},
      {"manual", state.manual},
  };
  // A text from outside (a server's or the system's) may carry invalid UTF-8: it is replaced.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_update_state(Desktop& app, const UpdateState& state) { app.emit("update", write_update_state_json(state)); }

void change_update_state(Updates& updates, const std::function<void(UpdateState&)>& change) {
  UpdateState copy;
  {
    std::lock_guard lock(updates.state_mutex);
    change(updates.state);
    copy = updates.state;
  }
  emit_update_state(updates.app, copy);
}

}  // namespace orvella
