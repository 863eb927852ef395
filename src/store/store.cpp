#include "store/store.hpp"

#include <thread>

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

// In write-ahead-log mode NORMAL waits for the disk only when the log is copied into the
// database, not at every commit. A power cut may then lose the last commits, never more than
// a tail of the log and never the file's integrity. What the sync state loses that way is
// derived again: a page's rows go with its cursor, so the next pull asks for them again, and
// the decision table adopts a file found equal on both sides without an entry. Settings,
// which nothing derives again, are written with FULL (see write_setting).
constexpr const char* kDurability = "PRAGMA synchronous = NORMAL;";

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

// Runs the one-statement write `body` so that it has reached the disk when it returns (and
// with it every commit before it: the log is written in order).
void write_setting(sqlite3* db, std::string_view operation, const std::function<void()>& body) {
  exec(db, "PRAGMA synchronous = FULL;", operation);
  body();
  exec(db, kDurability, operation);
}

// Every store of the process, for FinalCommit. Never destroyed: a store may outlive the
// static objects of the program.
std::mutex& open_stores_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<Store*>& open_stores() {
  static auto* stores = new std::vector<Store*>();
  return *stores;
}

}  // namespace

Store::~Store() {
  {
    std::lock_guard registry(open_stores_mutex());
    std::erase(open_stores(), this);
  }
  end_batch();
  for (const auto& [sql, statement] : kept_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void Store::end_batch() {
  if (!batch_open_) return;
  batch_open_ = false;
  if (auto error = try_exec(db_, "COMMIT")) {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    stop_program(std::string(batch_operation_) + ": " + *error);
  }
}

BatchedLock::BatchedLock(Store& store, std::string_view operation) : StoreLock(store, true) {
  // A batch holds writes of one kind, so that its failure is named after what it loses.
  if (store_.batch_open_ && store_.batch_operation_ != operation) store_.end_batch();
  if (store_.batch_open_) return;
  exec(store_.db_, "BEGIN", "транзакция");
  store_.batch_open_ = true;
  store_.batch_writes_ = 0;
  store_.batch_begun_ = std::chrono::steady_clock::now();
  store_.batch_operation_ = operation;
}

Statement StoreLock::kept(std::string_view sql, std::string_view operation) {
  sqlite3_stmt*& statement = store_.kept_[sql];
  if (statement == nullptr &&
      sqlite3_prepare_v3(store_.db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                         nullptr) != SQLITE_OK) {
    fail_store(store_.db_, operation);
  }
  return Statement::borrowed(store_.db_, statement, operation);
}

BatchedLock::~BatchedLock() {
  if (++store_.batch_writes_ >= kBatchWrites || std::chrono::steady_clock::now() - store_.batch_begun_ >= kBatchAge) {
    store_.end_batch();
  }
}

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
    if (!error) error = try_exec(db, kDurability);
    if (!error) error = try_exec(db, kSchema);
  }
  if (error) {
    sqlite3_close_v2(db);
    return std::unexpected(std::move(*error));
  }
  std::unique_ptr<Store> store(new Store(db));
  std::lock_guard registry(open_stores_mutex());
  open_stores().push_back(store.get());
  return store;
}

FinalCommit::FinalCommit() : registry_(open_stores_mutex()) {
  for (Store* store : open_stores()) {
    std::unique_lock lock(store->mutex_, std::try_to_lock);
    // Any other holder lets go after one operation, except a failure that stops the program:
    // it holds its store to the end, and may wait for this thread to show its message.
    while (!lock.owns_lock()) {
      if (stopping_on_store_failure()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      (void)lock.try_lock();
    }
    store->end_batch();
    held_.push_back(std::move(lock));
  }
  complete_ = true;
}

FinalCommit::~FinalCommit() = default;

SyncFence::SyncFence(Store& store) : store_(store) {
  std::lock_guard lock(store_.mutex_);
  store_.fenced_at_ = store_.resets_;
}

SyncFence::~SyncFence() {
  std::lock_guard lock(store_.mutex_);
  store_.fenced_at_.reset();
}

bool sync_fence_broken(Store& store) {
  // Reads two counters only, item after item during a pass.
  return BatchReadLock(store).fenced_off();
}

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
  write_setting(lock.db(), kWriteSetting, [&] {
    Statement(lock.db(),
              "INSERT INTO config (key, value) VALUES (?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET value = ?2",
              kWriteSetting)
        .bind(1, key)
        .bind(2, value)
        .run();
  });
}

void delete_config(Store& store, std::string_view key) {
  StoreLock lock(store);
  write_setting(lock.db(), kDeleteSetting, [&] {
    Statement(lock.db(), "DELETE FROM config WHERE key = ?1", kDeleteSetting).bind(1, key).run();
  });
}

std::int64_t get_cursor(Store& store) {
  auto text = get_config(store, "cursor");
  if (!text) return 0;
  return parse_i64(*text).value_or(0);
}

}  // namespace orvella
