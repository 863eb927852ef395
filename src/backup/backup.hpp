// Backup: the computer backup's managed state, shared by the backup commands and the backup
// worker; the record `BackupStatus` that the page reads (the reply of `backup_state` and the
// event "backup"); and the two ways to steer the worker, `wake_backup` and `run_backup_now`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/shared.hpp"
#include "engine/wake.hpp"

namespace orvella {

struct Backup {
  Backup(std::filesystem::path temp_dir_, std::shared_ptr<Shared> shared_)
      : temp_dir(std::move(temp_dir_)), shared(std::move(shared_)) {}

  const std::filesystem::path temp_dir;  // the worker's snapshot copies; deleted after every run
  const std::shared_ptr<Shared> shared;

  std::mutex wake_mutex;
  std::optional<WakeSender> wake;  // guarded by wake_mutex; installed by set-up

  std::mutex requested_mutex;
  std::set<std::int64_t> requested;  // sources asked to run now; guarded by requested_mutex

  std::mutex allowed_mutex;
  std::set<std::int64_t> allowed;  // sources released once from the mass-change hold

  std::mutex detail_mutex;
  std::string detail;  // the progress line of the copy that runs; empty when none

  Store& store() const { return *shared->store; }
};

// One backup source as the page reads it.
struct BackupSourceView {
  std::int64_t id = 0;
  std::string path;
  std::string name;
  std::string kind;
  std::int64_t every_hours = 0;
  std::optional<std::int64_t> remote_id;
  std::optional<std::string> last_ok;  // already formatted for display
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t gone = 0;
  std::string state;
  std::string message;
  bool operator==(const BackupSourceView&) const = default;
};

struct BackupStatus {
  std::string device;
  std::vector<BackupSourceView> sources;
  std::string detail;
  bool operator==(const BackupStatus&) const = default;
};

// The current time as whole seconds since 1970-01-01 UTC.
std::int64_t now_secs();

// Reads every source with its counts from the personal store, and the progress line.
BackupStatus build_backup_state(Backup& backup);

// The time of a source's last complete copy as shown: "сегодня в HH:MM" on today's local
// date, else "DD.MM в HH:MM"; none without one; empty when the system cannot represent it.
std::optional<std::string> format_last_ok(std::optional<std::int64_t> last_ok, std::int64_t now);

// The record as one compact JSON object with its keys in the order of the fields.
std::string backup_status_json(const BackupStatus& status);

// Builds the record and sends it to the page as the event "backup".
void emit_backup(Backup& backup);

// Replaces the progress line, then sends "backup".
void set_backup_message(Backup& backup, std::string text);

// Sends one message to the backup worker when its sender is installed.
void wake_backup(Backup& backup);

// Asks the worker to run the source `id`, or every source when none, and wakes it.
void run_backup_now(Backup& backup, std::optional<std::int64_t> id);

}  // namespace orvella
