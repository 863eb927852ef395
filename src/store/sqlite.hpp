// Internal to the store: the store's lock with its connection, an owning prepared
// statement with positional binding and typed column reads, batches, transactions and
// the one fatal path for failed statements. Used by the store's query files only.
#pragma once

#include "store/store.hpp"

#include <sqlite3.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

class Statement;

// Holds a store's lock for the life of one operation and gives its connection. An open batch
// of entry writes is committed first, so the operation starts outside any transaction.
class StoreLock {
 public:
  explicit StoreLock(Store& store) : StoreLock(store, false) {}
  sqlite3* db() const { return store_.db_; }
  // Whether a write of the synchronised state is to be dropped: a SyncFence stands and the
  // state was reset since it was taken.
  bool fenced_off() const { return store_.fenced_at_ && *store_.fenced_at_ != store_.resets_; }
  // Counts one reset of the synchronised state.
  void count_reset() { ++store_.resets_; }
  // The statement of `sql` (a literal), prepared on first use and kept by the store: for the
  // few statements that run once per file, by the thousand. A failure is fatal under
  // `operation`.
  Statement kept(std::string_view sql, std::string_view operation);

 protected:
  // Leaves an open batch open when `keep_batch`.
  StoreLock(Store& store, bool keep_batch) : lock_(store.mutex_), store_(store) {
    if (!keep_batch) store.end_batch();
  }

 private:
  std::lock_guard<std::mutex> lock_;

 protected:
  Store& store_;
};

// Holds a store's lock for one write of a single entry or backup file record. A pass writes an
// entry after each transfer or adoption, and a backup run a record after each file, by the
// thousand; rather than a commit each, the writes gather in a
// short batch: the first begins it, and it is committed once it is kBatchAge old or holds
// kBatchWrites writes, or by the next operation of any other kind, or by the end of the
// program. No one waits on the store for it: the lock is held for one write, as always. A
// batch lost to a crash is derived again like any lost commit (see open_store).
// A batch holds the writes of one kind, named by `operation` (a literal): a write of another
// kind commits the open batch first, and a failed commit stops the program under that name.
class BatchedLock : public StoreLock {
 public:
  BatchedLock(Store& store, std::string_view operation);
  ~BatchedLock();
  BatchedLock(const BatchedLock&) = delete;
  BatchedLock& operator=(const BatchedLock&) = delete;

  static constexpr auto kBatchAge = std::chrono::milliseconds(200);
  static constexpr int kBatchWrites = 1000;
};

// Holds a store's lock for a short read that runs between the writes of an open batch (item
// after item) and leaves the batch open.
class BatchReadLock : public StoreLock {
 public:
  explicit BatchReadLock(Store& store) : StoreLock(store, true) {}
};

// Stops the program with "{operation}: {SQLite's error text of db}". Never returns.
[[noreturn]] void fail_store(sqlite3* db, std::string_view operation);

// Ends the program through the failure handler with a ready message. Never returns.
[[noreturn]] void stop_program(const std::string& message);

// One prepared statement, finalised when it goes away. Operations whose failure is
// fatal build it with their operation name: a failure to bind or step then stops the
// program under that name. A quiet statement (try_prepare, for the reads that never stop
// the program) records the failure instead: step() then gives false and failed() true.
class Statement {
 public:
  // Prepares `sql`; a failure stops the program under `operation`, which must be a
  // text that outlives the statement (the operation names are literals).
  Statement(sqlite3* db, std::string_view sql, std::string_view operation);
  // Prepares a quiet statement; none when `sql` cannot be prepared.
  static std::optional<Statement> try_prepare(sqlite3* db, std::string_view sql);
  // Uses `stmt`, which its owner keeps: going away resets it instead of finalising it.
  static Statement borrowed(sqlite3* db, sqlite3_stmt* stmt, std::string_view operation);

  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Binds parameter ?index. Absent optionals bind NULL; truth values bind 1 or 0.
  Statement& bind(int index, std::int64_t value);
  template <class B>
    requires std::same_as<B, bool>
  Statement& bind(int index, B value) {
    return bind(index, std::int64_t{value ? 1 : 0});
  }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, const std::optional<std::string>& value);

  // One step: true when a row is ready, false when done or (quiet statements) failed.
  bool step();
  // Runs a statement that gives no rows.
  void run() {
    while (step()) {
    }
  }
  // Makes the statement ready to run again with new bindings.
  void reset() { sqlite3_reset(stmt_); }
  bool failed() const { return failed_; }

 private:
  friend class Row;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::optional<std::string_view> operation, bool owned = true)
      : db_(db), stmt_(stmt), operation_(operation), owned_(owned) {}
  void check(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::optional<std::string_view> operation_;
  bool owned_ = true;
  bool failed_ = false;
};

// Typed reads of the current row. A column of the wrong storage class reads as a
// default value and marks the row unreadable; callers skip such rows.
class Row {
 public:
  explicit Row(Statement& statement) : stmt_(statement.stmt_) {}

  std::int64_t integer(int column);
  std::optional<std::int64_t> optional_integer(int column);
  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  bool flag(int column) { return integer(column) != 0; }

  bool readable() const { return readable_; }

 private:
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

  sqlite3_stmt* stmt_;
  bool readable_ = true;
};

// Runs a batch of statements one by one, each in its own automatic transaction, stopping
// at the first failure; gives SQLite's error text on failure.
std::optional<std::string> try_exec(sqlite3* db, const char* sql);
// The same, with a failure being fatal under `operation`.
void exec(sqlite3* db, const char* sql, std::string_view operation);

// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT". A failed begin is fatal under
// "транзакция"; a failed commit first rolls back when the connection is still
// inside the transaction (ignoring the rollback's own failure) and is then fatal under
// `commit_operation`. A failure inside `body` is fatal there and commits nothing.
void in_transaction(sqlite3* db, std::string_view commit_operation, const std::function<void()>& body);

}  // namespace orvella
