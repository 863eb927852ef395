/*
 * Keeps the disk's tree and the last synchronised state of each local path in a Store, each
 * function taking the store's lock for its own statements and releasing it on return. Every write
 * except the two resets first asks the lock whether it is fenced off, and returns without writing
 * when reset_sync has run since the standing SyncFence was taken. reset_sync itself counts the
 * reset under the lock, which breaks any fence taken before it. Entry upserts and deletions share
 * one BatchedLock batch named kCommitEntries; the other writes run as plain statements.
 */
#include "store/sync_state.hpp"

#include <iterator>

#include "platform/text.hpp"
#include "store/sqlite.hpp"

namespace orvella {

namespace {

// Operation names, handed with each statement so that a failing one stops the program with this
// name before SQLite's error text.
constexpr std::string_view kWriteNode = "запись дерева диска";
constexpr std::string_view kWriteCursor = "запись курсора";
constexpr std::string_view kCommitChanges = "сохранение изменений";
constexpr std::string_view kWriteEntry = "запись состояния файла";
constexpr std::string_view kDeleteEntry = "удаление состояния";
// The commit of a batch of entry writes and deletions.
constexpr std::string_view kCommitEntries = "сохранение состояния файлов";
constexpr std::string_view kMoveEntry = "перенос записи";
constexpr std::string_view kMoveChildren = "перенос вложенных записей";
constexpr std::string_view kMarkEntry = "отметка записи";
constexpr std::string_view kWriteVolumeTop = "запись точки подключения";
constexpr std::string_view kDeleteVolumeTop = "удаление точки подключения";
// A volume top's setting is keyed "volume-top:{path}" and holds the path; the keys of all of
// them sort between that prefix and the prefix with its last character raised by one.
constexpr std::string_view kVolumeTopKeys = "key >= 'volume-top:' AND key < 'volume-top;'";
constexpr std::string_view kResetSync = "сброс синхронизации";
constexpr std::string_view kResetRemoteTree = "сброс дерева диска";
constexpr std::string_view kReadRemoteTree = "чтение дерева диска";
constexpr std::string_view kReadEntries = "чтение состояния";

}  // namespace

// Nodes are upserted by id, so a node seen again in a later page replaces its row. Deleted nodes
// stay as rows with their flag set, and load_remote_tree leaves them out.
void apply_changes(Store& store, const std::vector<SyncNode>& nodes, std::int64_t cursor) {
  StoreLock lock(store);
  if (lock.fenced_off()) return;
  sqlite3* db = lock.db();
  in_transaction(db, kCommitChanges, [&] {
    if (!nodes.empty()) {
      // Prepared once per page and run once per node.
      Statement upsert(db,
                       "INSERT INTO remote (id, parent_id, kind, name, version_id, sha256, size, "
                       "deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                       "ON CONFLICT(id) DO UPDATE SET parent_id = ?2, kind = ?3, name = ?4, "
                       "version_id = ?5, sha256 = ?6, size = ?7, deleted = ?8",
                       kWriteNode);
      for (const SyncNode& node : nodes) {
        upsert.bind(1, node.id)
            .bind(2, node.parent_id)
            .bind(3, node.kind)
            .bind(4, node.name)
            .bind(5, node.version_id)
            .bind(6, node.sha256)
            .bind(7, node.size)
            .bind(8, node.deleted)
            .run();
        // Rewinds the statement so that the next node's bindings can run on it.
        upsert.reset();
      }
    }
    // Written even for an empty page, so the next pull starts after it. get_cursor reads the value
    // back from this key as decimal text. It is not written through write_setting, so it has the
    // NORMAL durability of the page it belongs to.
    Statement(db,
              "INSERT INTO config (key, value) VALUES ('cursor', ?1) "
              "ON CONFLICT(key) DO UPDATE SET value = ?1",
              kWriteCursor)
        .bind(1, format_i64(cursor))
        .run();
  });
}

// Takes no fence: reading never drops anything.
std::vector<RemoteRow> load_remote_tree(Store& store) {
  StoreLock lock(store);
  Statement query(lock.db(),
                  "SELECT id, parent_id, kind, name, version_id, sha256, size FROM remote "
                  "WHERE deleted = 0",
                  kReadRemoteTree);
  std::vector<RemoteRow> rows;
  while (query.step()) {
    Row row(query);
    RemoteRow item{.id = row.integer(0),
                   .parent_id = row.optional_integer(1),
                   .kind = row.text(2),
                   .name = row.text(3),
                   .version_id = row.optional_integer(4),
                   .sha256 = row.optional_text(5),
                   .size = row.integer(6)};
    // A row that cannot be read is skipped rather than failing the whole load.
    if (row.readable()) rows.push_back(std::move(item));
  }
  return rows;
}

namespace {

// The column order is the one read_entries reads by index (0 to 8).
constexpr std::string_view kSelectEntries =
    "SELECT path, node_id, kind, version_id, sha256, size, mtime, missing, restore FROM entries";

// The entries a query over the entries table gives, keyed by path.
std::map<std::string, Entry> read_entries(Store& store, std::string_view sql) {
  StoreLock lock(store);
  Statement query(lock.db(), sql, kReadEntries);
  std::map<std::string, Entry> entries;
  // The hint starts at end(), so the first row of each ascending run costs no search.
  auto next = entries.end();
  while (query.step()) {
    Row row(query);
    Entry entry{.path = row.text(0),
                .node_id = row.integer(1),
                .kind = row.text(2),
                .version_id = row.optional_integer(3),
                .sha256 = row.optional_text(4),
                .size = row.integer(5),
                .mtime = row.integer(6),
                .missing = row.flag(7),
                .restore = row.flag(8)};
    if (!row.readable()) continue;
    // Paths are unique (the primary key). Rows come in storage order, mostly in runs of
    // ascending paths (the items of one folder are written together), so each row is first
    // tried right after the one before; a wrong guess costs a comparison or two.
    std::string key = entry.path;
    // The key is copied from entry.path beforehand because the entry is moved in this same call.
    // For rows "a/x" then "a/y", "a/x" goes in before end() and the hint stays end(), which is
    // right for "a/y".
    next = std::next(entries.emplace_hint(next, std::move(key), std::move(entry)));
  }
  return entries;
}

}  // namespace

std::map<std::string, Entry> load_entries(Store& store) { return read_entries(store, kSelectEntries); }

std::map<std::string, Entry> load_folder_entries(Store& store) {
  // Gives "... FROM entries WHERE kind = 'folder'".
  return read_entries(store, std::string(kSelectEntries) + " WHERE kind = 'folder'");
}

// Passing false for both marks clears them whenever an existing row is overwritten.
void put_entry(Store& store, std::string_view path, std::int64_t node_id, std::string_view kind,
               const std::optional<std::int64_t>& version_id,
               const std::optional<std::string>& sha256, std::int64_t size, std::int64_t mtime) {
  BatchedLock lock(store, kCommitEntries);
  if (lock.fenced_off()) return;
  // kept caches the prepared statement under the view of this SQL text, so only a literal that
  // outlives the store may be passed here.
  lock.kept("INSERT INTO entries (path, node_id, kind, version_id, sha256, size, mtime, missing, "
            "restore) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
            "ON CONFLICT(path) DO UPDATE SET node_id = ?2, kind = ?3, version_id = ?4, "
            "sha256 = ?5, size = ?6, mtime = ?7, missing = ?8, restore = ?9",
            kWriteEntry)
      .bind(1, path)
      .bind(2, node_id)
      .bind(3, kind)
      .bind(4, version_id)
      .bind(5, sha256)
      .bind(6, size)
      .bind(7, mtime)
      .bind(8, false)
      .bind(9, false)
      .run();
}

void delete_entry(Store& store, std::string_view path) {
  // Uses the same operation name as put_entry, so alternating puts and deletions keep one batch
  // open instead of committing at every switch.
  BatchedLock lock(store, kCommitEntries);
  if (lock.fenced_off()) return;
  lock.kept("DELETE FROM entries WHERE path = ?1", kDeleteEntry).bind(1, path).run();
}

// The entry itself is renamed first, then every path below it. The two statements run separately.
void move_entry(Store& store, std::string_view old_path, std::string_view new_path) {
  StoreLock lock(store);
  if (lock.fenced_off()) return;
  Statement(lock.db(), "UPDATE entries SET path = ?2 WHERE path = ?1", kMoveEntry)
      .bind(1, old_path)
      .bind(2, new_path)
      .run();
  // SQLite's substr and length count characters, so the start of the rest of each path
  // below the old one is a character position, not a byte offset.
  std::string old_prefix = std::string(old_path) + "/";
  std::string new_prefix = std::string(new_path) + "/";
  // For old "a" and new "b", the prefix "a/" gives rest_start 3, and "a/x/y" becomes "b/" ||
  // substr("a/x/y", 3) = "b/x/y". For "ä" the prefix "ä/" is 3 bytes but 2 characters, so
  // rest_start is still 3.
  auto rest_start = static_cast<std::int64_t>(utf8_length(old_prefix)) + 1;
  Statement(lock.db(),
            "UPDATE entries SET path = ?2 || substr(path, ?3) "
            "WHERE substr(path, 1, length(?1)) = ?1",
            kMoveChildren)
      .bind(1, old_prefix)
      .bind(2, new_prefix)
      .bind(3, rest_start)
      .run();
}

// For path "a" the filter matches "a" and "a/b" but not "ab", because the prefix compared includes
// the slash.
void mark_entry(Store& store, std::string_view path, bool missing, bool restore) {
  StoreLock lock(store);
  if (lock.fenced_off()) return;
  Statement(lock.db(),
            "UPDATE entries SET missing = ?2, restore = ?3 "
            "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'",
            kMarkEntry)
      .bind(1, path)
      .bind(2, missing)
      .bind(3, restore)
      .run();
}

// A failed prepare yields an empty list instead of stopping the program. Ordering by value orders
// by path, since each value is the path.
std::vector<std::string> load_volume_tops(Store& store) {
  StoreLock lock(store);
  auto query = Statement::try_prepare(
      lock.db(), std::string("SELECT value FROM config WHERE ").append(kVolumeTopKeys).append(" ORDER BY value"));
  std::vector<std::string> paths;
  while (query && query->step()) {
    Row row(*query);
    std::string path = row.text(0);
    if (row.readable()) paths.push_back(std::move(path));
  }
  return paths;
}

// INSERT OR REPLACE on the derived key makes remembering the same path twice leave one row.
void remember_volume_top(Store& store, std::string_view path) {
  StoreLock lock(store);
  if (lock.fenced_off()) return;
  Statement(lock.db(), "INSERT OR REPLACE INTO config (key, value) VALUES ('volume-top:' || ?1, ?1)", kWriteVolumeTop)
      .bind(1, path)
      .run();
}

// Forgetting a path that was never remembered deletes nothing.
void forget_volume_top(Store& store, std::string_view path) {
  StoreLock lock(store);
  if (lock.fenced_off()) return;
  Statement(lock.db(), "DELETE FROM config WHERE key = 'volume-top:' || ?1", kDeleteVolumeTop).bind(1, path).run();
}

// The reset is counted before the deletions and under the same lock, so no fenced write can slip
// in between. No fence check here: a reset always runs.
void reset_sync(Store& store) {
  StoreLock lock(store);
  lock.count_reset();
  const std::string sql = std::string(
                              "DELETE FROM remote;"
                              "DELETE FROM entries;"
                              "DELETE FROM config WHERE key = 'cursor' OR ")
                              .append(kVolumeTopKeys)
                              .append(
                                  ";"
                                  "DELETE FROM backup_files;"
                                  "UPDATE backup_sources SET remote_id = NULL, last_run = NULL, last_ok = NULL, "
                                  "state = 'waiting', message = '';");
  // Backup sources keep their path, name, kind and interval; only their link to the disk and their
  // run history are cleared.
  exec(lock.db(), sql.c_str(), kResetSync);
}

// Does not count a reset, so a standing SyncFence stays intact and the entries keep being written.
void reset_remote_tree(Store& store) {
  StoreLock lock(store);
  exec(lock.db(), "DELETE FROM remote; DELETE FROM config WHERE key = 'cursor';",
       kResetRemoteTree);
}

}  // namespace orvella
