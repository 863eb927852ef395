/*
 * Builds the backup record the page reads and steers the backup worker. build_backup_state reads
 * sources and counts from the personal store and copies the progress line under detail_mutex.
 * backup_status_json serialises the record, and emit_backup and set_backup_message send it as the
 * event "backup". run_backup_now stores the requested ids under requested_mutex before waking the
 * worker, so the worker's next cycle finds them.
 */
#include "backup/backup.hpp"

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "backup/remote_folders.hpp"
#include "platform/local_time.hpp"
#include "store/backup_state.hpp"

namespace orvella {

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

BackupStatus build_backup_state(Backup& backup) {
  BackupStatus status;
  // Read once, so every source's "today" test uses the same moment.
  const std::int64_t now = now_secs();
  for (BackupSource& source : list_backup_sources(backup.store())) {
    const BackupCounts counts = backup_counts(backup.store(), source.id);
    status.sources.push_back({.id = source.id,
                              .path = std::move(source.path),
                              .name = std::move(source.name),
                              .kind = std::move(source.kind),
                              .every_hours = source.every_hours,
                              .remote_id = source.remote_id,
                              .last_ok = format_last_ok(source.last_ok, now),
                              .files = counts.files,
                              .bytes = counts.bytes,
                              .gone = counts.gone,
                              .state = std::move(source.state),
                              .message = std::move(source.message)});
  }
  status.device = device_name(backup);
  std::lock_guard lock(backup.detail_mutex);
  status.detail = backup.detail;
  return status;
}

std::optional<std::string> format_last_ok(std::optional<std::int64_t> last_ok, std::int64_t now) {
  if (!last_ok) return std::nullopt;
  const auto when = local_calendar(*last_ok);
  // A time that cannot be converted gives an empty text rather than none, so the page still knows
  // a copy was made.
  if (!when) return std::string();
  const auto today = local_calendar(now);
  // The same year and day of the year mean the same local date. If today cannot be converted, the
  // date form is used.
  if (today && today->tm_year == when->tm_year && today->tm_yday == when->tm_yday) {
    return "сегодня в " + format_calendar(*when, "%H:%M");
  }
  return format_calendar(*when, "%d.%m в %H:%M");
}

std::string backup_status_json(const BackupStatus& status) {
  using nlohmann::ordered_json;
  // Absent values become JSON null rather than missing keys.
  const auto optional = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  ordered_json sources = ordered_json::array();
  for (const BackupSourceView& s : status.sources) {
    ordered_json item;
    item["id"] = s.id;
    item["path"] = s.path;
    item["name"] = s.name;
    item["kind"] = s.kind;
    item["every_hours"] = s.every_hours;
    item["remote_id"] = optional(s.remote_id);
    item["last_ok"] = optional(s.last_ok);
    item["files"] = s.files;
    item["bytes"] = s.bytes;
    item["gone"] = s.gone;
    item["state"] = s.state;
    item["message"] = s.message;
    sources.push_back(std::move(item));
  }
  ordered_json record;
  record["device"] = status.device;
  record["sources"] = std::move(sources);
  record["detail"] = status.detail;
  // Texts from the file system may hold invalid UTF-8; the page gets U+FFFD in their place.
  return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void emit_backup(Backup& backup) { backup.shared->app.emit("backup", backup_status_json(build_backup_state(backup))); }

void set_backup_message(Backup& backup, std::string text) {
  {
    // The lock is released before emitting, because build_backup_state takes detail_mutex again
    // and std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(backup.detail_mutex);
    backup.detail = std::move(text);
  }
  emit_backup(backup);
}

void wake_backup(Backup& backup) {
  std::lock_guard lock(backup.wake_mutex);
  // Before set-up installs the sender, the wake is dropped without a message.
  if (backup.wake) backup.wake->send();
}

void run_backup_now(Backup& backup, std::optional<std::int64_t> id) {
  std::vector<std::int64_t> ids;
  if (id) {
    ids.push_back(*id);
  } else {
    // With no id, only the sources listed now are requested.
    for (const BackupSource& source : list_backup_sources(backup.store())) ids.push_back(source.id);
  }
  {
    std::lock_guard lock(backup.requested_mutex);
    // Duplicate ids collapse in the set. The worker removes an id when it starts that source's
    // run.
    backup.requested.insert(ids.begin(), ids.end());
  }
  wake_backup(backup);
}

}  // namespace orvella
