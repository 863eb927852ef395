#include "engine/worker.hpp"

#include "engine/context.hpp"
#include "engine/pending.hpp"
#include "engine/protected_folders.hpp"
#include "engine/pulls.hpp"
#include "engine/reconcile.hpp"
#include "engine/status_texts.hpp"
#include "engine/sync_error.hpp"
#include "engine/transfers.hpp"
#include "engine/tree_names.hpp"
#include "platform/device_token.hpp"
#include "platform/local_time.hpp"
#include "platform/memory.hpp"
#include "platform/sleep.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvella {

namespace {

namespace fs = std::filesystem;

// The watcher of the sync folder and the folder text it was made for.
struct WatchedFolder {
  std::string folder;
  std::unique_ptr<TreeWatcher> watcher;
};

// Keeps the watcher in step with the configured folder: none without a folder, the same one
// while it still watches the same path, otherwise a new one (or none when it cannot start;
// the next iteration tries again). A watcher that stopped watching because its folder was
// deleted or moved counts as absent.
void keep_watcher(std::optional<WatchedFolder>& watched, const std::optional<std::string>& folder,
                  const WakeSender& sender) {
  if (!folder) {
    watched.reset();
    return;
  }
  if (watched && watched->watcher->watching() && fs::path(watched->folder) == fs::path(*folder)) return;
  auto started = watch_sync_folder(*folder, [sender](const WatchReport& report) { on_watch_event(sender, report); });
  if (!started) {
    watched.reset();
    return;
  }
  watched = WatchedFolder{*folder, std::move(*started)};  // the old watcher is dropped after the new one started
}

// Whether one of the "/"-separated components of `path` is exactly `name`, read off the text.
bool has_component(std::string_view path, std::string_view name) {
  for (std::size_t at = path.find(name); at != std::string_view::npos; at = path.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || path[at - 1] == '/') && (end == path.size() || path[end] == '/')) return true;
  }
  return false;
}

// What a cycle left out, named from the sync folder: the items skipped for a fault of their own,
// and the folders whose disks are not connected.
struct LeftOut {
  std::vector<SkippedItem> skipped;
  std::vector<std::string> unplugged;

  bool empty() const { return skipped.empty() && unplugged.empty(); }
};

// One reconcile pass over a fresh context: the personal tree, or the company tree with the
// rights its change feed gave. What it left out joins `left_out`.
std::expected<void, SyncError> reconcile_tree(Shared& shared, const Api& api, const TreeRoot& root, Store& store,
                                              const std::optional<CompanyInfo>& company, LeftOut& left_out) {
  const SyncArea area = !company            ? SyncArea::Personal
                        : company->editable ? SyncArea::CompanyEditable
                                            : SyncArea::CompanyReadOnly;
  SyncContext context(root, area, company ? company->readonly : std::set<std::int64_t>{}, shared, store, api);
  auto done = reconcile(context);
  const auto name_from_sync_folder = [&](std::string& path) {
    if (company) path = std::string(kCompanyFolder) + "/" + path;
  };
  for (SkippedItem& item : context.skipped) {
    name_from_sync_folder(item.path);
    left_out.skipped.push_back(std::move(item));
  }
  for (std::string& folder : context.unplugged) {
    name_from_sync_folder(folder);
    left_out.unplugged.push_back(std::move(folder));
  }
  return done;
}

// One sync cycle with the client copied at its start: both trees, each pulled, reconciled and
// pulled again. What the passes left out is added to `left_out`; the pulls give up between
// pages once `stop` is requested.
std::expected<void, SyncError> run_cycle(Shared& shared, const Api& api, const std::string& folder,
                                         LeftOut& left_out, const std::stop_token& stop) {
  // Everything below the folder is reached through this handle on it.
  auto root = TreeRoot::open(folder);
  if (!root) return std::unexpected(SyncError::io(folder_unavailable_text(folder)));
  // The folder accepted once may since have been replaced, by a link to the program's data
  // or the Trash, say: what was opened is judged again before anything is read or sent.
  if (auto allowed = check_sync_root(*root); !allowed) return std::unexpected(std::move(allowed.error()));

  update_status(shared, [](Status& s) {
    s.state = "syncing";
    s.message = kMessageSyncing;
  });

  if (auto pulled = pull_changes(shared, api, stop); !pulled) return pulled;
  if (auto passed = reconcile_tree(shared, api, *root, *shared.store, std::nullopt, left_out); !passed) return passed;
  if (auto pulled = pull_changes(shared, api, stop); !pulled) return pulled;

  auto company = pull_company_changes(shared, api, stop);
  if (!company) return std::unexpected(company.error());
  if (!*company) {
    if (get_cursor(*shared.company_store) != 0) reset_sync(*shared.company_store);
    clear_status_company(shared);
    return {};
  }

  set_status_company(shared, (*company)->company);
  // The company's folder is reached beneath the sync folder like everything else in it: a
  // link or a file in its place leaves the company tree out of this cycle, named.
  auto company_root = root->subroot(kCompanyFolder, true);
  if (!company_root) {
    const auto reason = skip_reason(company_root.error());
    if (!reason) return std::unexpected(sync_error_from_io(company_root.error()));
    left_out.skipped.push_back({std::string(kCompanyFolder), std::string(*reason)});
    return {};
  }
  if (auto passed = reconcile_tree(shared, api, *company_root, *shared.company_store, *company, left_out); !passed) {
    return passed;
  }
  // Only a failure of the second company pull counts; what it says about the company waits
  // for the next cycle.
  if (auto again = pull_company_changes(shared, api, stop); !again) return std::unexpected(again.error());
  return {};
}

// The server rejected the device of `rejected`: it is signed out here too (client slot emptied,
// token deleted). A login that replaced the client while the cycle ran is left alone: the
// rejection was for the old device, and deleting the new token would undo that login. False then.
bool sign_out_rejected(Shared& shared, const Api& rejected) {
  {
    std::lock_guard lock(shared.api_mutex);
    if (shared.api && shared.api->token != rejected.token) return false;
    shared.api.reset();
  }
  delete_device_token();
  return true;
}

// The folders whose disks are not connected (unplugged_text), then, after ". ",
// "Пропущено: {path} ({reason}); …" for the first few items skipped and how many more; empty
// when nothing was left out.
std::string left_out_detail(const LeftOut& left_out) {
  constexpr std::size_t kNamed = 5;
  std::string text = left_out.unplugged.empty() ? std::string() : unplugged_text(left_out.unplugged);
  const std::vector<SkippedItem>& skipped = left_out.skipped;
  for (std::size_t i = 0; i < skipped.size() && i < kNamed; ++i) {
    if (i == 0 && !text.empty()) text += ". ";
    text += i == 0 ? kSkippedPrefix : "; ";
    text += skipped[i].path + " (" + skipped[i].reason + ")";
  }
  if (skipped.size() > kNamed) text += skipped_more_text(skipped.size() - kNamed);
  return text;
}

// Publishes an outcome with the fresh pending list: `show` writes its state and texts, unless
// a pause stands. The flag is read under the status lock, and the pause command sets it before
// it shows "paused", so an outcome either comes before that and is replaced, or sees the flag
// and keeps the pause (or the mass-change guard's warning, which stays with its own texts).
// A resume clears the flag before it shows "syncing", and the cycle it wakes reports next.
void publish_unless_paused(Shared& shared, std::vector<PendingItem> pending,
                           const std::function<void(Status&)>& show) {
  update_status(shared, [&](Status& s) {
    s.pending = std::move(pending);
    if (!shared.paused.load()) {
      show(s);
    } else if (s.state != "warning") {
      show_pause(s);
    }
  });
}

// Turns the outcome of a cycle run with `api` into `Status` and publishes it.
void publish_outcome(Shared& shared, const Api& api, const std::expected<void, SyncError>& outcome,
                     const LeftOut& left_out) {
  std::vector<PendingItem> pending = collect_pending(shared);

  if (outcome) {
    const std::string now = format_local_time(std::chrono::system_clock::now(), "%H:%M");
    const std::string_view message = !left_out.empty() ? kMessageSomeSkipped
                                     : pending.empty() ? kMessageAllSynced
                                                       : kMessagePendingLeft;
    publish_unless_paused(shared, std::move(pending), [&](Status& s) {
      s.state = "idle";
      s.message = message;
      s.detail = left_out_detail(left_out);
      s.last_sync = now;
    });
    return;
  }

  const SyncError& failure = outcome.error();
  switch (failure.kind) {
    case SyncError::Kind::LoginRequired:
      // Signed out, paused or not: the login screen is the way on. After a newer login the
      // next cycle, which that login woke, reports for it.
      if (!sign_out_rejected(shared, api)) return;
      update_status(shared, [](Status& s) {
        s.state = "login";
        s.message = kMessageSignedOut;
        s.detail.clear();
      });
      return;
    case SyncError::Kind::NoConnection:
      publish_unless_paused(shared, std::move(pending), [&](Status& s) {
        s.state = "offline";
        s.message = kMessageOffline;
        s.detail = failure.text;
      });
      return;
    case SyncError::Kind::CodeRequired:
    case SyncError::Kind::Conflict:
    case SyncError::Kind::Forbidden:
    case SyncError::Kind::ServerError:
    case SyncError::Kind::Io: {
      const std::optional<ApiError> api_error = failure.as_api_error();
      const std::string detail = api_error ? api_error_message(*api_error) : failure.text;
      publish_unless_paused(shared, std::move(pending), [&](Status& s) {
        s.state = "error";
        s.message = kMessageSyncFailed;
        s.detail = detail;
      });
      return;
    }
    case SyncError::Kind::Stopped:
      // Stopped by a pause that has been lifted since: what the resume showed stays.
      publish_unless_paused(shared, std::move(pending), [](Status&) {});
      return;
  }
}

// Runs one cycle with a copy of the client and publishes its outcome. A logout, or a folder
// forgotten, since the preconditions were checked ends the cycle at once without a report: an
// "idle" published then would replace the login screen that the logout has just shown. A cycle
// cut short by `stop` reports nothing either: the worker is ending.
void sync_cycle(Shared& shared, const std::stop_token& stop) {
  // The fences stand before the client and the folder are read: a set_folder, login or logout
  // that resets a store from here on voids what the cycle would still write there, and its
  // pass stops at the next item.
  const SyncFence personal_fence(*shared.store);
  const SyncFence company_fence(*shared.company_store);
  const std::optional<Api> api = copy_api(shared);
  if (!api) return;
  const std::optional<std::string> folder = get_config(*shared.store, "folder");
  if (!folder) return;
  LeftOut left_out;
  const auto outcome = run_cycle(shared, *api, *folder, left_out, stop);
  // A cycle for a folder or account that is no longer the one set reports nothing either: the
  // command that changed it has shown its state, and the cycle it woke reports next.
  if (stop.stop_requested() || sync_fence_broken(*shared.store)) return;
  publish_outcome(shared, *api, outcome, left_out);
}

}  // namespace

void engine_thread(WakeSender sender, WakeReceiver receiver, std::shared_ptr<Shared> shared) {
  engine_loop(std::move(sender), std::move(receiver), std::move(shared), EngineTimings{}, std::stop_token{});
}

void engine_loop(WakeSender sender, WakeReceiver receiver, std::shared_ptr<Shared> shared, EngineTimings timings,
                 std::stop_token stop) {
  const std::stop_callback wake_on_stop(stop, [&sender] { sender.send(); });
  std::optional<WatchedFolder> watched;

  while (!stop.stop_requested()) {
    const std::optional<std::string> folder = get_config(*shared->store, "folder");
    keep_watcher(watched, folder, sender);

    if (!shared->paused.load() && copy_api(*shared) && folder) {
      sync_cycle(*shared, stop);
      // The cycle's outcome is out: the memory its passes freed goes back to the system
      // before the worker waits, and the next cycle takes it again.
      release_free_memory();
    }

    (void)receiver.recv_for(timings.wait);
    if (stop.stop_requested()) break;
    sleep_unless_stopped(timings.pause, stop);
    (void)receiver.drain();
  }
}

std::expected<std::unique_ptr<TreeWatcher>, std::string> watch_sync_folder(const fs::path& folder,
                                                                          TreeWatcher::Callback callback) {
  return TreeWatcher::start(folder, std::move(callback), std::string(kServiceFolder), protected_folder_ids());
}

void on_watch_event(const WakeSender& sender, const WatchReport& report) {
  if (!report) return;
  for (const fs::path& path : report->paths) {
    if (!has_component(path.native(), kServiceFolder)) {
      sender.send();
      return;
    }
  }
}

}  // namespace orvella
