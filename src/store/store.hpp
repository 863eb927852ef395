// The local state store: one SQLite database (state.db or company.db) behind a lock, its
// opening and schema, the named settings and the change cursor. Set-up opens both stores;
// the engine, the commands and the backup worker share them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvella {

// One open database: a single SQLite connection used only under the store's lock.
// Every store operation takes the lock for its own statements and releases it before
// it returns. The writes of single entries and backup file records may leave their batch open
// for a moment (see BatchedLock); any other operation commits it first, and so does the end of
// the program (FinalCommit).
class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  explicit Store(sqlite3* db) noexcept : db_(db) {}

  friend std::expected<std::unique_ptr<Store>, std::string> open_store(
      const std::filesystem::path& path);
  friend class StoreLock;
  friend class BatchedLock;
  friend class SyncFence;
  friend class FinalCommit;

  // Commits the open batch of single writes, if any (see BatchedLock); a failure stops the
  // program under the batch's operation name. Under the lock.
  void end_batch();

  std::mutex mutex_;
  sqlite3* db_;
  std::uint64_t resets_ = 0;                // runs of reset_sync so far; guarded by mutex_
  std::optional<std::uint64_t> fenced_at_;  // resets_ when the standing SyncFence was taken
  // Statements prepared once and kept, by their SQL text (a literal); guarded by mutex_.
  std::unordered_map<std::string_view, sqlite3_stmt*> kept_;
  bool batch_open_ = false;  // guarded by mutex_, as the three below
  int batch_writes_ = 0;
  std::chrono::steady_clock::time_point batch_begun_;
  std::string_view batch_operation_;  // what the open batch holds, named as its commit fails
};

// Commits the open batch of every store of the process and keeps the stores locked for as long
// as it lives, so that nothing is written after it: whoever ends the process, or replaces it
// with a new run of the program, takes it first. A failed commit stops the program under its
// batch's operation name. Should the program be stopping on a failed store operation already,
// it leaves the rest to that failure (see stopping_on_store_failure).
class FinalCommit {
 public:
  FinalCommit();
  ~FinalCommit();
  FinalCommit(const FinalCommit&) = delete;
  FinalCommit& operator=(const FinalCommit&) = delete;

  // Whether every store was committed and is held.
  bool complete() const { return complete_; }

 private:
  std::unique_lock<std::mutex> registry_;
  std::vector<std::unique_lock<std::mutex>> held_;
  bool complete_ = false;
};

// Ties the writes of the synchronised state (the disk's tree with its cursor, and the entries)
// to that state as it was when the fence was taken: once reset_sync has run on the store since
// (set_folder, login, logout), they are dropped for as long as the fence stands, so a sync cycle
// under way for the old folder or account leaves nothing in the fresh state. The sync worker
// holds one on each store for every cycle; a store has at most one at a time.
class SyncFence {
 public:
  explicit SyncFence(Store& store);
  ~SyncFence();
  SyncFence(const SyncFence&) = delete;
  SyncFence& operator=(const SyncFence&) = delete;

 private:
  Store& store_;
};

// Whether a fence stands on the store and the synchronised state was reset since it was taken.
bool sync_fence_broken(Store& store);

// Where a database stands: the rows changed through this connection (from any thread) and
// the commits of other connections to the same file. Two equal generations mean that nothing
// was written in between, so a table read again would read the same. Taken before a read, it
// errs on the safe side: a write racing with the read makes the next generation differ.
struct StoreGeneration {
  std::int64_t changes = 0;
  std::int64_t data_version = 0;
  bool operator==(const StoreGeneration&) const = default;
};

// Opens (creating when needed) the database at `path` in write-ahead-log mode with a
// 5-second busy timeout and makes sure the five tables exist. Commits do not wait for the
// disk: a power cut may lose the last ones, never the file's integrity; settings alone are
// synced as they are written. Gives SQLite's error text on any failure.
std::expected<std::unique_ptr<Store>, std::string> open_store(const std::filesystem::path& path);

// The store's generation now; none when it cannot be read (callers then read again).
std::optional<StoreGeneration> store_generation(Store& store);

// The value of a setting; none when it has no row or cannot be read (never fatal).
std::optional<std::string> get_config(Store& store, std::string_view key);
void set_config(Store& store, std::string_view key, std::string_view value);
void delete_config(Store& store, std::string_view key);

// The store's change cursor; 0 when none is stored or the stored text is not a signed
// 64-bit decimal integer.
std::int64_t get_cursor(Store& store);

// A failed store operation stops the program: the transient files of the work under way
// are removed (remove_transient_files), the message "{operation}: {SQLite's error text}"
// is written to standard error, handed to this handler (when one is set), and the
// process then ends with exit code 1 without running destructors. The handler
// runs with the failing store still locked, so it must not use that store. An empty
// handler restores the default (standard error only).
using StoreFailureHandler = std::function<void(const std::string& message)>;
void set_store_failure_handler(StoreFailureHandler handler);

// Whether a failed store operation is stopping the program (its handler runs or is about to).
bool stopping_on_store_failure();

}  // namespace orvella
