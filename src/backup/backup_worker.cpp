#include "backup/backup_worker.hpp"

#include <algorithm>
#include <filesystem>
#include <memory_resource>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/upload.hpp"
#include "backup/backup_texts.hpp"
#include "backup/remote_folders.hpp"
#include "backup/snapshot.hpp"
#include "backup/source_walk.hpp"
#include "engine/status_texts.hpp"
#include "platform/tree_root.hpp"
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

// One file copied before, as the run compares it.
struct KnownFile {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string_view sha256;
  bool gone = false;
};

// The source's copied files by path, and how many are still on the computer. Paths and
// digests live in one arena, so that a list of many files is built and dropped with a few
// allocations rather than several per file.
struct KnownFiles {
  KnownFiles() = default;
  KnownFiles(const KnownFiles&) = delete;  // the rows point into the arena: filled in place only
  KnownFiles& operator=(const KnownFiles&) = delete;

  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::string_view, KnownFile> rows{&arena};
  std::int64_t live = 0;

  std::string_view keep(std::string_view text) {
    auto* copy = static_cast<char*>(arena.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), copy);
    return {copy, text.size()};
  }
};

void read_known(Store& store, std::int64_t source_id, KnownFiles& known) {
  const std::vector<BackupFile> files = list_backup_files(store, source_id);
  known.rows.reserve(files.size());
  for (const BackupFile& file : files) {
    if (!file.gone) ++known.live;
    known.rows.insert_or_assign(known.keep(file.path), KnownFile{file.size, file.mtime, known.keep(file.sha256), file.gone});
  }
}

// What the walk found against what was copied before.
struct Comparison {
  // Copied files still there with another size or time: what the mass-change hold counts
  // (new and vanished files never count).
  std::int64_t changed_copied = 0;
  // Files that need a copy (new, back after vanishing, or of another size or time), by path
  // in byte order.
  std::vector<const FoundFile*> copies;
  // Copied files no longer on the computer.
  std::vector<std::string> vanished;
};

Comparison compare(const SourceWalk& walk, const KnownFiles& known) {
  const FoundFiles& found = walk.found;
  Comparison out;
  std::int64_t live_found = 0;
  for (const FoundFile& file : found) {
    const auto at = known.rows.find(file.path);
    if (at == known.rows.end() || at->second.gone) {
      out.copies.push_back(&file);
      continue;
    }
    ++live_found;
    if (at->second.size != file.size || at->second.mtime != file.mtime) {
      ++out.changed_copied;
      out.copies.push_back(&file);
    }
  }
  std::sort(out.copies.begin(), out.copies.end(),
            [](const FoundFile* a, const FoundFile* b) { return a->path < b->path; });
  // Every live row the walk did not find has vanished, unless it lies in a folder that could
  // not be read; they are looked for only when some are missing.
  if (live_found < known.live) {
    std::unordered_set<std::string_view> paths;
    paths.reserve(found.size());
    for (const FoundFile& file : found) paths.insert(file.path);
    for (const auto& [path, row] : known.rows) {
      if (!row.gone && !paths.contains(path) && !in_unreadable(path, walk.unreadable)) {
        out.vanished.emplace_back(path);
      }
    }
  }
  return out;
}

// One run of a source after its start was recorded; none when the source was removed during
// the run, which then leaves no trace of its end.
std::optional<Outcome> copy_source(Backup& backup, const Api& api, const BackupSource& source) {
  Store& store = backup.store();
  // Every file is read beneath this handle, so that nothing put in place of a folder or file
  // since the walk can lead outside the source.
  const auto root = TreeRoot::open(source.path);
  if (!root) return failure("error", std::string(texts::kFolderUnavailable));

  // The copied files are read while the folder is walked.
  KnownFiles known;
  std::jthread reader([&] { read_known(store, source.id, known); });
  const SourceWalk walk = walk_source(*root, get_config(store, "folder"));
  reader.join();

  const Comparison comparison = compare(walk, known);
  const std::int64_t changed = comparison.changed_copied;
  if (changed >= kHoldCount && 3 * changed >= known.live &&
      !take_id(backup.allowed_mutex, backup.allowed, source.id)) {
    return failure("warning", texts::mass_change(changed));
  }
  const std::vector<const FoundFile*>& copies = comparison.copies;

  std::error_code error;
  fs::create_directories(backup.temp_dir, error);
  if (error) return api_failure(ApiError::server_error(texts::temp_folder(error.message())));
  const fs::path snapshot_path = backup.temp_dir / (std::to_string(source.id) + ".snap");

  FolderCache cache;
  std::int32_t locked = 0;
  std::int32_t failed = 0;
  std::string last_error;
  // What the walk could not take counts as not copied.
  for (const UnreadableFolder& folder : walk.unreadable) {
    ++failed;
    last_error = unreadable_folder_text(folder.path.empty() ? source.path : folder.path, folder.reason);
  }
  for (const std::string& path : walk.same_disk_path) {
    ++failed;
    last_error = path + ": " + std::string(texts::kSameDiskName);
  }
  Progress progress(backup);
  const UploadProgress reporter = [&progress](std::uint64_t sent, std::uint64_t total) { progress.report(sent, total); };
  const std::string count = std::to_string(copies.size());

  for (std::size_t k = 0; k < copies.size(); ++k) {
    const std::string_view path = copies[k]->path;
    if (!backup_source_exists(store, source.id)) return std::nullopt;

    auto snapshot = make_snapshot(*root, copies[k]->local, snapshot_path);
    if (!snapshot) {
      if (snapshot.error().locked) {
        ++locked;
      } else {
        ++failed;
        last_error = std::string(path) + ": " + snapshot.error().text;
      }
      continue;
    }
    const auto record = [&] {
      put_backup_file(store, source.id, path, snapshot->size, snapshot->mtime, snapshot->sha256, false);
    };
    if (const auto at = known.rows.find(path); at != known.rows.end() && at->second.sha256 == snapshot->sha256) {
      record();
      continue;
    }

    const auto [parent, name] = split_parent(path);
    const auto parent_id = ensure_remote_folder(api, backup, source, cache, parent);
    if (!parent_id) return api_failure(parent_id.error());

    progress.set_base(source.name + ": " + std::string(path) + " (" + std::to_string(k + 1) + " из " + count + ")");
    const auto uploaded =
        upload_file(api, *parent_id, name, snapshot->copy.get(), snapshot->sha256, std::nullopt, false, reporter);
    snapshot->copy.close();
    if (uploaded) {
      record();
    } else if (uploaded.error().kind == ApiError::Kind::Conflict) {
      ++failed;
      last_error = std::string(path) + ": " + uploaded.error().text;
    } else {
      return api_failure(uploaded.error());
    }
  }

  if (!comparison.vanished.empty()) mark_backup_files_gone(store, source.id, comparison.vanished);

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
