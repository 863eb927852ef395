/*
 * Reads and writes the backup_sources and backup_files tables through the store's locks and
 * statements. Most calls take a StoreLock, which first commits any open batch. put_backup_file
 * instead joins the batch of single writes under BatchedLock. backup_source_exists reads with
 * BatchReadLock, so the batch a run is filling stays open between its file records. Reads drop
 * rows with an unexpected storage class; failures of named statements stop the program, and only
 * backup_counts is quiet.
 */
#include "store/backup_state.hpp"

#include "store/sqlite.hpp"

namespace orvella {

namespace {

constexpr std::string_view kAddSource = "добавление папки в копию";
constexpr std::string_view kRemoveFiles = "удаление списка файлов копии";
constexpr std::string_view kRemoveSource = "удаление папки из копии";
constexpr std::string_view kSetEvery = "расписание копии";
constexpr std::string_view kSetRemote = "папка копии";
constexpr std::string_view kStarted = "начало копии";
constexpr std::string_view kFinished = "итог копии";
constexpr std::string_view kPutFile = "запись файла копии";
constexpr std::string_view kMarkGone = "отметка удалённого";
constexpr std::string_view kCommitMarks = "сохранение отметок";
constexpr std::string_view kReadSources = "чтение копий";
constexpr std::string_view kReadFiles = "чтение файлов копии";

}  // namespace

std::vector<BackupSource> list_backup_sources(Store& store) {
  StoreLock lock(store);
  // The statement is prepared on first use and kept by the store, so repeated listings do not
  // prepare it again.
  Statement query = lock.kept(
      "SELECT id, path, name, kind, every_hours, remote_id, last_run, last_ok, state, message FROM backup_sources "
      "ORDER BY id",
      kReadSources);
  std::vector<BackupSource> sources;
  while (query.step()) {
    Row row(query);
    BackupSource source{.id = row.integer(0),
                        .path = row.text(1),
                        .name = row.text(2),
                        .kind = row.text(3),
                        .every_hours = row.integer(4),
                        .remote_id = row.optional_integer(5),
                        .last_run = row.optional_integer(6),
                        .last_ok = row.optional_integer(7),
                        .state = row.text(8),
                        .message = row.text(9)};
    // A row with a column of the wrong storage class, such as a NULL path, is dropped rather than
    // returned with default values.
    if (row.readable()) sources.push_back(std::move(source));
  }
  return sources;
}

std::optional<BackupSource> get_backup_source(Store& store, std::int64_t id) {
  // Reads every source and scans for the id, so a source whose row is unreadable is reported as
  // absent.
  for (BackupSource& source : list_backup_sources(store)) {
    if (source.id == id) return std::move(source);
  }
  return std::nullopt;
}

bool backup_source_exists(Store& store, std::int64_t id) {
  BatchReadLock lock(store);
  // True when the query yields a row; the batch read lock lets a run check between file records
  // without committing them.
  return lock.kept("SELECT 1 FROM backup_sources WHERE id = ?1", kReadSources).bind(1, id).step();
}

std::int64_t add_backup_source(Store& store, std::string_view path, std::string_view name,
                               std::string_view kind, std::int64_t every_hours) {
  StoreLock lock(store);
  Statement(lock.db(),
            "INSERT INTO backup_sources (path, name, kind, every_hours) VALUES (?1, ?2, ?3, ?4)",
            kAddSource)
      .bind(1, path)
      .bind(2, name)
      .bind(3, kind)
      .bind(4, every_hours)
      .run();
  // Read while the lock is still held, so no other write through the store can move the rowid
  // between the insert and this call.
  return sqlite3_last_insert_rowid(lock.db());
}

void remove_backup_source(Store& store, std::int64_t id) {
  StoreLock lock(store);
  // Both deletes run under the one lock, so no file record of this source can be written between
  // them; the file list goes first.
  Statement(lock.db(), "DELETE FROM backup_files WHERE source_id = ?1", kRemoveFiles)
      .bind(1, id)
      .run();
  Statement(lock.db(), "DELETE FROM backup_sources WHERE id = ?1", kRemoveSource)
      .bind(1, id)
      .run();
}

void set_backup_every(Store& store, std::int64_t id, std::int64_t hours) {
  StoreLock lock(store);
  Statement(lock.db(), "UPDATE backup_sources SET every_hours = ?2 WHERE id = ?1", kSetEvery)
      .bind(1, id)
      .bind(2, hours)
      .run();
}

void set_backup_remote(Store& store, std::int64_t id, std::int64_t remote_id) {
  StoreLock lock(store);
  Statement(lock.db(), "UPDATE backup_sources SET remote_id = ?2 WHERE id = ?1", kSetRemote)
      .bind(1, id)
      .bind(2, remote_id)
      .run();
}

void backup_started(Store& store, std::int64_t id, std::int64_t last_run) {
  StoreLock lock(store);
  Statement(lock.db(),
            "UPDATE backup_sources SET last_run = ?2, state = 'running', message = '' "
            "WHERE id = ?1",
            kStarted)
      .bind(1, id)
      .bind(2, last_run)
      .run();
}

void backup_finished(Store& store, std::int64_t id, const std::optional<std::int64_t>& last_ok,
                     std::string_view state, std::string_view message) {
  StoreLock lock(store);
  Statement(lock.db(),
            "UPDATE backup_sources SET last_ok = COALESCE(?2, last_ok), state = ?3, "
            "message = ?4 WHERE id = ?1",
            kFinished)
      .bind(1, id)
      .bind(2, last_ok)
      .bind(3, state)
      .bind(4, message)
      .run();
}

std::vector<BackupFile> list_backup_files(Store& store, std::int64_t source_id) {
  StoreLock lock(store);
  Statement query(lock.db(),
                  "SELECT path, size, mtime, sha256, gone FROM backup_files WHERE source_id = ?1",
                  kReadFiles);
  query.bind(1, source_id);
  std::vector<BackupFile> files;
  while (query.step()) {
    Row row(query);
    BackupFile file{.path = row.text(0),
                    .size = row.integer(1),
                    .mtime = row.integer(2),
                    .sha256 = row.text(3),
                    .gone = row.flag(4)};
    if (row.readable()) files.push_back(std::move(file));
  }
  return files;
}

void put_backup_file(Store& store, std::int64_t source_id, std::string_view path,
                     std::int64_t size, std::int64_t mtime, std::string_view sha256, bool gone) {
  BatchedLock lock(store, kPutFile);
  // INSERT ... SELECT ... WHERE EXISTS writes nothing once the source row is gone; an existing
  // (source_id, path) row is updated in place, replacing its size, mtime, hash and gone flag.
  lock.kept("INSERT INTO backup_files (source_id, path, size, mtime, sha256, gone) "
            "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM backup_sources WHERE id = ?1) "
            "ON CONFLICT(source_id, path) DO UPDATE SET size = ?3, mtime = ?4, sha256 = ?5, "
            "gone = ?6",
            kPutFile)
      .bind(1, source_id)
      .bind(2, path)
      .bind(3, size)
      .bind(4, mtime)
      .bind(5, sha256)
      .bind(6, gone)
      .run();
}

void mark_backup_files_gone(Store& store, std::int64_t source_id,
                            const std::vector<std::string>& paths) {
  StoreLock lock(store);
  sqlite3* db = lock.db();
  // Even with no paths the transaction begins and commits empty; the one prepared update is reset
  // after each path so it can run again with the next binding.
  in_transaction(db, kCommitMarks, [&] {
    if (paths.empty()) return;
    Statement mark(db, "UPDATE backup_files SET gone = 1 WHERE source_id = ?1 AND path = ?2",
                   kMarkGone);
    for (const std::string& path : paths) {
      mark.bind(1, source_id).bind(2, path).run();
      mark.reset();
    }
  });
}

BackupCounts backup_counts(Store& store, std::int64_t source_id) {
  StoreLock lock(store);
  auto query = Statement::try_prepare(
      lock.db(),
      "SELECT COUNT(*) FILTER (WHERE gone = 0), COALESCE(SUM(size) FILTER (WHERE gone = 0), 0), "
      "COUNT(*) FILTER (WHERE gone = 1) FROM backup_files WHERE source_id = ?1");
  // A failed prepare or a step giving no row yields all zeros; COALESCE turns the byte sum into 0
  // when no live file exists. Live files of 10 and 20 bytes plus one gone file give {2, 30, 1}.
  if (!query || !query->bind(1, source_id).step()) return {};
  Row row(*query);
  BackupCounts counts{.files = row.integer(0), .bytes = row.integer(1), .gone = row.integer(2)};
  if (!row.readable()) return {};
  return counts;
}

}  // namespace orvella
