/*
 * Implements the setters that change `Status`, and access to the wake sender and the client. Every
 * setter passes a lambda to `update_status`, which changes the shared record and copies and
 * numbers it under `status_mutex`, then sends the copy once the lock is released. The wake sender
 * and the client each sit behind their own mutex.
 */
#include "engine/shared.hpp"

#include "engine/status_texts.hpp"

namespace orvella {

void update_status(Shared& shared, const std::function<void(Status&)>& change) {
  Status copy;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(shared.status_mutex);
    change(shared.status);
    copy = clone_status(shared.status);
    // The number is taken under the same lock as the change, so numbers rise in the order the
    // changes were made, even when two senders then race.
    number = ++shared.status_copies;
  }
  shared.status_sender.send(shared.app, number, std::move(copy));
}

void set_status_folder(Shared& shared, const std::string& folder) {
  update_status(shared, [&](Status& s) {
    s.folder = folder;
    s.state = "syncing";
    s.message = kMessageSyncing;
  });
}

void set_status_paused(Shared& shared, bool paused) {
  update_status(shared, [&](Status& s) {
    if (paused) {
      // Returning here keeps the pause text from being overwritten by the syncing text below.
      show_pause(s);
      return;
    }
    s.state = "syncing";
    s.message = kMessageSyncing;
    s.detail.clear();
  });
}

void show_pause(Status& s) {
  s.state = "paused";
  s.message = kMessagePaused;
  s.detail.clear();
}

void set_status_company(Shared& shared, const std::string& company) {
  update_status(shared, [&](Status& s) { s.company = company; });
}

void clear_status_company(Shared& shared) {
  update_status(shared, [](Status& s) { s.company.reset(); });
}

void wake_engine(Shared& shared) {
  std::lock_guard lock(shared.wake_mutex);
  if (shared.wake) shared.wake->send();
}

std::optional<Api> copy_api(Shared& shared) {
  std::lock_guard lock(shared.api_mutex);
  return shared.api;
}

}  // namespace orvella
