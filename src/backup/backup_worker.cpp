#include "backup/backup_worker.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/upload.hpp"
#include "backup/backup_texts.hpp"
#include "backup/remote_folders.hpp"
#include "backup/snapshot.hpp"
#include "backup/source_walk.hpp"
#include "engine/local_scan.hpp"
#include "platform/text.hpp"
#include "store/store.hpp"

namespace orvella {

namespace {

namespace fs = std::filesystem;
namespace texts = backup_texts;

constexpr std::int64_t kRetryAfter = 899;  // seconds: a failed run is retried once more have passed
constexpr std::int64_t kHoldCount = 50;    // changed files that may hold a source
constexpr auto kProgressEvery = std::chrono::milliseconds(400);

// How a run ends: the source's state and message, and the time of its complete copy when it
// made one.
struct Outcome {
  std::optional<std::int64_t> last_ok;
  std::string state;
  std::string message;
};

Outcome failure(std::string_view state, std::string message) { return {std::nullopt, std::string(state), std::move(message)}; }

Outcome api_failure(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::LoginRequired: return failure("offline", std::string(texts::kLoginNeeded));
    case ApiError::Kind::NoConnection: return failure("offline", std::string(texts::kNoConnection));
    default: return failure("error", api_error_message(error));
  }
}

// Removes `id` from `set` under `mutex`; whether it was there.
bool take_id(std::mutex& mutex, std::set<std::int64_t>& set, std::int64_t id) {
  std::lock_guard lock(mutex);
  return set.erase(id) > 0;
}

// Elapsed seconds, saturating instead of overflowing for times that make no sense.
std::int64_t seconds_between(std::int64_t from, std::int64_t to) {
  std::int64_t elapsed;
  if (__builtin_sub_overflow(to, from, &elapsed)) return to > from ? INT64_MAX : INT64_MIN;
  return elapsed;
}

// The progress line of a run: the current file's base text and its percentage, shown at most
// once per 0.4 seconds over the whole run (the first report at once).
class Progress {
 public:
  explicit Progress(Backup& backup)
      : backup_(backup), last_(std::chrono::steady_clock::now() - std::chrono::seconds(1)) {}

  void set_base(std::string base) { base_ = std::move(base); }

  void report(std::uint64_t sent, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ <= kProgressEvery) return;
    last_ = now;
    const std::uint64_t percent = total == 0 ? 100 : sent * 100 / total;
    set_backup_message(backup_, base_ + ", " + std::to_string(percent) + "%");
  }

 private:
  Backup& backup_;
  std::string base_;
  std::chrono::steady_clock::time_point last_;
};

bool file_changed(const FoundFile& found, const BackupFile* known) {
  return known == nullptr || known->gone || known->size != found.size || known->mtime != found.mtime;
}

// One run of a source after its start was recorded; none when the source was removed during
// the run, which then leaves no trace of its end.
std::optional<Outcome> copy_source(Backup& backup, const Api& api, const BackupSource& source) {
  Store& store = backup.store();
  const fs::path root(source.path);
  std::error_code error;
  if (!fs::is_directory(root, error)) return failure("error", std::string(texts::kFolderUnavailable));

  const FoundFiles found = walk_source(root, get_config(store, "folder"));
  std::unordered_map<std::string, BackupFile> known;
  std::int64_t live = 0;
  for (BackupFile& file : list_backup_files(store, source.id)) {
    if (!file.gone) ++live;
    std::string path = file.path;
    known.insert_or_assign(std::move(path), std::move(file));
  }

  // Mass-change hold: only files copied before and changed since count, new ones never.
  std::int64_t changed_known = 0;
  for (const auto& [path, file] : known) {
    if (file.gone) continue;
    const auto at = found.find(path);
    if (at != found.end() && (at->second.size != file.size || at->second.mtime != file.mtime)) ++changed_known;
  }
  if (changed_known >= kHoldCount && 3 * changed_known >= live &&
      !take_id(backup.allowed_mutex, backup.allowed, source.id)) {
    return failure("warning", texts::mass_change(changed_known));
  }

  std::vector<const std::pair<const std::string, FoundFile>*> changed;
  for (const auto& item : found) {
    const auto at = known.find(item.first);
    if (file_changed(item.second, at == known.end() ? nullptr : &at->second)) changed.push_back(&item);
  }
  std::sort(changed.begin(), changed.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  fs::create_directories(backup.temp_dir, error);
  if (error) return api_failure(ApiError::server_error(texts::temp_folder(error.message())));
  const fs::path snapshot_path = backup.temp_dir / (std::to_string(source.id) + ".snap");

  FolderCache cache;
  std::int32_t locked = 0;
  std::int32_t failed = 0;
  std::string last_error;
  Progress progress(backup);
  const UploadProgress reporter = [&progress](std::uint64_t sent, std::uint64_t total) { progress.report(sent, total); };
  const std::string count = std::to_string(changed.size());

  for (std::size_t k = 0; k < changed.size(); ++k) {
    const std::string& path = changed[k]->first;
    if (!get_backup_source(store, source.id)) return std::nullopt;

    const auto snapshot = make_snapshot(local_path(root, path), snapshot_path);
    if (!snapshot) {
      if (snapshot.error().locked) {
        ++locked;
      } else {
        ++failed;
        last_error = path + ": " + snapshot.error().text;
      }
      continue;
    }
    const auto record = [&] {
      put_backup_file(store, source.id, path, snapshot->size, snapshot->mtime, snapshot->sha256, false);
    };
    if (const auto at = known.find(path); at != known.end() && at->second.sha256 == snapshot->sha256) {
      record();
      continue;
    }

    const auto [parent, name] = split_parent(path);
    const auto parent_id = ensure_remote_folder(api, backup, source, cache, parent);
    if (!parent_id) return api_failure(parent_id.error());

    progress.set_base(source.name + ": " + path + " (" + std::to_string(k + 1) + " из " + count + ")");
    const auto uploaded = upload_file(api, *parent_id, name, snapshot_path, snapshot->sha256, std::nullopt, false, reporter);
    fs::remove(snapshot_path, error);
    if (uploaded) {
      record();
    } else if (uploaded.error().kind == ApiError::Kind::Conflict) {
      ++failed;
      last_error = path + ": " + uploaded.error().text;
    } else {
      return api_failure(uploaded.error());
    }
  }

  std::vector<std::string> vanished;
  for (const auto& [path, file] : known) {
    if (!file.gone && !found.contains(path)) vanished.push_back(path);
  }
  if (!vanished.empty()) mark_backup_files_gone(store, source.id, vanished);

  const auto current = get_backup_source(store, source.id);
  if (!current || !current->remote_id) {
    if (const auto own = ensure_remote_folder(api, backup, source, cache, ""); !own) return api_failure(own.error());
  }

  const std::int64_t ended = now_secs();
  if (locked > 0) {
    return failure("busy", source.kind == "1c" ? std::string(texts::kBaseOpen) : texts::files_open(locked));
  }
  if (failed > 0) return Outcome{ended, "error", texts::not_copied(failed, last_error)};
  return Outcome{ended, "ok", ""};
}

void run_source(Backup& backup, const Api& api, const BackupSource& source) {
  take_id(backup.requested_mutex, backup.requested, source.id);
  backup_started(backup.store(), source.id, now_secs());
  emit_backup(backup);

  const std::optional<Outcome> outcome = copy_source(backup, api, source);
  if (!outcome) return;
  backup_finished(backup.store(), source.id, outcome->last_ok, outcome->state, outcome->message);
  set_backup_message(backup, "");
  std::error_code ignored;
  fs::remove_all(backup.temp_dir, ignored);
}

}  // namespace

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_due(const BackupSource& source, bool requested, std::int64_t now) {
  if (requested || !source.last_run) return true;
  if (source.state == "warning") return false;
  const std::int64_t elapsed = seconds_between(*source.last_run, now);
  if (source.state == "busy" || source.state == "error" || source.state == "offline" || source.state == "running") {
    return elapsed > kRetryAfter;
  }
  std::int64_t interval;
  if (__builtin_mul_overflow(source.every_hours, std::int64_t{3600}, &interval)) return false;
  return elapsed >= interval;
}

void backup_cycle(Backup& backup) {
  const std::optional<Api> api = copy_api(*backup.shared);
  if (!api) return;
  for (const BackupSource& source : list_backup_sources(backup.store())) {
    const std::int64_t now = now_secs();
    bool requested;
    {
      std::lock_guard lock(backup.requested_mutex);
      requested = backup.requested.contains(source.id);
    }
    if (is_due(source, requested, now)) run_source(backup, *api, source);
  }
}

void backup_worker(WakeReceiver receiver, std::shared_ptr<Backup> backup) {
  backup_loop(std::move(receiver), std::move(backup), BackupTimings{}, std::stop_token{});
}

void backup_loop(WakeReceiver receiver, std::shared_ptr<Backup> backup, BackupTimings timings, std::stop_token stop) {
  const std::stop_callback wake_on_stop(stop, [&backup] { wake_backup(*backup); });
  while (!stop.stop_requested()) {
    backup_cycle(*backup);
    (void)receiver.recv_for(timings.wait);
  }
}

}  // namespace orvella
