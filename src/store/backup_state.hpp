// What computer backup remembers in the personal store: its sources (backup_sources)
// and the files already copied per source (backup_files). Used by the backup worker,
// the backup commands, the "backup" state and the update thread.
#pragma once

#include "store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

// One row of backup_sources.
struct BackupSource {
  std::int64_t id = 0;
  std::string path;  // absolute local path, unique among sources
  std::string name;  // also the name of its folder on the disk
  std::string kind;  // "folder" or "1c"
  std::int64_t every_hours = 0;
  std::optional<std::int64_t> remote_id;
  std::optional<std::int64_t> last_run;  // seconds since 1970-01-01 UTC
  std::optional<std::int64_t> last_ok;   // seconds since 1970-01-01 UTC
  std::string state;  // "waiting", "running", "ok", "busy", "offline", "error", "warning"
  std::string message;
  bool operator==(const BackupSource&) const = default;
};

// One file already copied, keyed by its path within its source.
struct BackupFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  std::string sha256;
  bool gone = false;  // vanished from the computer; its copy stays on the disk
  bool operator==(const BackupFile&) const = default;
};

// Live files, their total size in bytes and gone files of one source.
struct BackupCounts {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t gone = 0;
  bool operator==(const BackupCounts&) const = default;
};

// All sources by ascending id.
std::vector<BackupSource> list_backup_sources(Store& store);
std::optional<BackupSource> get_backup_source(Store& store, std::int64_t id);
// Whether the source is still there; the backup worker asks before every file of a run, and an
// open batch of file records stays open.
bool backup_source_exists(Store& store, std::int64_t id);

// Adds a source in state "waiting"; gives its new id.
std::int64_t add_backup_source(Store& store, std::string_view path, std::string_view name,
                               std::string_view kind, std::int64_t every_hours);
// Removes a source with its list of copied files; an unknown id changes nothing.
void remove_backup_source(Store& store, std::int64_t id);
void set_backup_every(Store& store, std::int64_t id, std::int64_t hours);
void set_backup_remote(Store& store, std::int64_t id, std::int64_t remote_id);
// Marks the source running since `last_run` with an empty message.
void backup_started(Store& store, std::int64_t id, std::int64_t last_run);
// Records a run's end; an absent last_ok keeps the earlier one.
void backup_finished(Store& store, std::int64_t id, const std::optional<std::int64_t>& last_ok,
                     std::string_view state, std::string_view message);

// The source's copied files, in no particular order.
std::vector<BackupFile> list_backup_files(Store& store, std::int64_t source_id);
// Records a copied file. Nothing is written once its source has been removed: a file whose
// upload ended after the removal must not pass to a later source that gets the same id. A run
// records thousands of files: the writes gather in the store's short batch of single writes,
// committed within a moment or by the next other operation (a row lost to a crash only makes
// the next run upload that file again).
void put_backup_file(Store& store, std::int64_t source_id, std::string_view path,
                     std::int64_t size, std::int64_t mtime, std::string_view sha256, bool gone);
// Marks the given paths of a source gone, all in one transaction.
void mark_backup_files_gone(Store& store, std::int64_t source_id,
                            const std::vector<std::string>& paths);
// Never fatal: any failure gives zeros.
BackupCounts backup_counts(Store& store, std::int64_t source_id);

}  // namespace orvella
