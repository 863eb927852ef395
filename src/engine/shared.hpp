// Shared: the program's main shared state, built once at set-up and reached by the commands,
// the sync worker and the other workers. Also the small operations that change `Status`
// (each change is published as one "status" event) and that wake the sync worker.
#pragma once

#include "api/api.hpp"
#include "engine/desktop.hpp"
#include "engine/ordered_sender.hpp"
#include "engine/status.hpp"
#include "engine/wake.hpp"
#include "store/store.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

// One node that a deletion on the disk deletes, as this computer knew it when the deletion was
// asked for.
struct DeletionTarget {
  std::string page_path{};                   // as the page names it
  bool company = false;                      // in the company tree
  std::string path{};                        // relative to its tree's root
  std::int64_t node_id = 0;
  bool folder = false;
  std::optional<std::int64_t> version_id{};  // the file's version on the disk as this computer knew it
  bool deleted_here = false;                 // deleted on the computer then
};

// Where a sync tree's store stood then: its change cursor, and the company tree's scope.
struct TreeMark {
  std::int64_t cursor = 0;
  std::string scope{};
};

// A deletion confirmation asked for items of the sync trees.
struct OpenDeletion {
  std::vector<DeletionTarget> targets{};
  TreeMark personal{};
  TreeMark company{};
  std::optional<std::string> withdrawn{};  // why it was withdrawn, once it was
};

struct Shared {
  Shared(Desktop& app_, std::unique_ptr<Store> store_, std::unique_ptr<Store> company_store_,
         std::optional<Api> api_, Status status_)
      : app(app_),
        store(std::move(store_)),
        company_store(std::move(company_store_)),
        api(std::move(api_)),
        status(std::move(status_)) {}

  Desktop& app;
  const std::unique_ptr<Store> store;          // state.db
  const std::unique_ptr<Store> company_store;  // company.db

  std::mutex api_mutex;
  std::optional<Api> api;  // the logged-in client; guarded by api_mutex

  std::mutex status_mutex;
  Status status;                    // guarded by status_mutex; change it through update_status
  std::uint64_t status_copies = 0;  // copies of `status` taken for sending; guarded by status_mutex
  OrderedSender<Status> status_sender{emit_status};

  std::mutex wake_mutex;
  std::optional<WakeSender> wake;  // guarded by wake_mutex; installed by set-up

  std::atomic<bool> paused{false};
  std::atomic<bool> allow_mass_change{false};

  std::mutex confirmations_mutex;
  // The open deletion confirmations of the sync trees, by id: their factors are answered only
  // while what they delete is still as the user saw it. Forgotten by every reset of the stores.
  // Guarded by confirmations_mutex.
  std::map<std::string, OpenDeletion> open_deletions;
};

// Publishes a change of `Status`: lock, change, copy, unlock, then send the copy as the
// event "status" outside the lock. Every writer of `Status` goes through here. The copy is
// numbered under the lock, and the sender lets no older copy reach the page after a newer one.
void update_status(Shared& shared, const std::function<void(Status&)>& change);

void set_status_folder(Shared& shared, const std::string& folder);
void set_status_paused(Shared& shared, bool paused);
// Writes the pause into the record: its state and message, and no detail.
void show_pause(Status& s);
void set_status_company(Shared& shared, const std::string& company);
void clear_status_company(Shared& shared);

// Sends one message to the sync worker when its sender is installed; otherwise nothing.
void wake_engine(Shared& shared);

// A copy of the logged-in client, taken under its mutex; none when logged out.
std::optional<Api> copy_api(Shared& shared);

}  // namespace orvella
