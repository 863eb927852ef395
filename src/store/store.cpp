#include "store/store.hpp"

#include "platform/text.hpp"
#include "store/sqlite.hpp"

namespace orvella {

namespace {

// Read-write, created when missing, URI names allowed, no connection mutex of SQLite's
// own (the store's lock serialises every use), extended result codes.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
static_assert(kOpenFlags == 33587270);

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS remote ("
    "id INTEGER PRIMARY KEY, parent_id INTEGER, kind TEXT NOT NULL, name TEXT NOT NULL, "
    "version_id INTEGER, sha256 TEXT, size INTEGER NOT NULL, deleted INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entries ("
    "path TEXT PRIMARY KEY, node_id INTEGER NOT NULL, kind TEXT NOT NULL, version_id INTEGER, "
    "sha256 TEXT, size INTEGER NOT NULL, mtime INTEGER NOT NULL, "
    "missing INTEGER NOT NULL DEFAULT 0, restore INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS backup_sources ("
    "id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, kind TEXT NOT NULL, "
    "every_hours INTEGER NOT NULL, remote_id INTEGER, last_run INTEGER, last_ok INTEGER, "
    "state TEXT NOT NULL DEFAULT 'waiting', message TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS backup_files ("
    "source_id INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (source_id, path));";

constexpr std::string_view kWriteSetting = "запись настройки";
constexpr std::string_view kDeleteSetting = "удаление настройки";

}  // namespace

Store::~Store() { sqlite3_close_v2(db_); }

std::expected<std::unique_ptr<Store>, std::string> open_store(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
  std::optional<std::string> error;
  if (rc != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  } else if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    error = try_exec(db, "PRAGMA journal_mode = WAL;");
    if (!error) error = try_exec(db, kSchema);
  }
  if (error) {
    sqlite3_close_v2(db);
    return std::unexpected(std::move(*error));
  }
  return std::unique_ptr<Store>(new Store(db));
}

SyncFence::SyncFence(Store& store) : store_(store) {
  std::lock_guard lock(store_.mutex_);
  store_.fenced_at_ = store_.resets_;
}

SyncFence::~SyncFence() {
  std::lock_guard lock(store_.mutex_);
  store_.fenced_at_.reset();
}

bool sync_fence_broken(Store& store) { return StoreLock(store).fenced_off(); }

std::optional<StoreGeneration> store_generation(Store& store) {
  StoreLock lock(store);
  auto statement = Statement::try_prepare(lock.db(), "PRAGMA data_version");
  if (!statement || !statement->step()) return std::nullopt;
  Row row(*statement);
  const std::int64_t data_version = row.integer(0);
  if (!row.readable()) return std::nullopt;
  return StoreGeneration{sqlite3_total_changes64(lock.db()), data_version};
}

std::optional<std::string> get_config(Store& store, std::string_view key) {
  StoreLock lock(store);
  auto statement = Statement::try_prepare(lock.db(), "SELECT value FROM config WHERE key = ?1");
  if (!statement || !statement->bind(1, key).step()) return std::nullopt;
  Row row(*statement);
  std::string value = row.text(0);
  if (!row.readable()) return std::nullopt;
  return value;
}

void set_config(Store& store, std::string_view key, std::string_view value) {
  StoreLock lock(store);
  Statement(lock.db(),
            "INSERT INTO config (key, value) VALUES (?1, ?2) "
            "ON CONFLICT(key) DO UPDATE SET value = ?2",
            kWriteSetting)
      .bind(1, key)
      .bind(2, value)
      .run();
}

void delete_config(Store& store, std::string_view key) {
  StoreLock lock(store);
  Statement(lock.db(), "DELETE FROM config WHERE key = ?1", kDeleteSetting).bind(1, key).run();
}

std::int64_t get_cursor(Store& store) {
  auto text = get_config(store, "cursor");
  if (!text) return 0;
  return parse_i64(*text).value_or(0);
}

}  // namespace orvella
