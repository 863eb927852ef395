// Writes 100,000 change-feed nodes in pages of 1,000 through apply_changes into a fresh
// state.db, and the same rows into another fresh file with one reused prepared upsert in
// one transaction per page (the baseline). Prints nodes per second for both and, last,
// ratio=R (ours / baseline). Each side runs three times on fresh files; the best counts.
#include "api/records.hpp"
#include "common/run_size.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

const int kNodes = bench::sized(100'000, 5'000);
constexpr int kPage = 1'000;
const int kRounds = bench::sized(3, 1);

std::vector<std::vector<SyncNode>> make_pages() {
  // There are kNodes / kPage pages (100,000 / 1,000 = 100), and i / kPage stays inside the vector
  // only while kNodes is a multiple of kPage.
  std::vector<std::vector<SyncNode>> pages(kNodes / kPage);
  for (int i = 0; i < kNodes; ++i) {
    SyncNode node;
    node.id = i + 1;
    // Every 50th node is a parentless folder, and each other node's parent is the folder that
    // opens its group of 50: i = 73 gives (73 / 50) * 50 + 1 = 51, which is the id of node i = 50.
    if (i % 50 != 0) node.parent_id = (i / 50) * 50 + 1;
    node.kind = i % 50 == 0 ? "folder" : "file";
    node.name = "Документ номер " + std::to_string(i) + ".docx";
    node.size = 1000 + i;
    if (i % 50 != 0) {
      node.version_id = 10 * i;
      // Files get a version and a 64-character digest made of one hex character repeated, picked
      // by i % 16; folders leave both empty.
      node.sha256 = std::string(64, "0123456789abcdef"[i % 16]);
    }
    pages[i / kPage].push_back(std::move(node));
  }
  return pages;
}

double run_store(const std::filesystem::path& file, const std::vector<std::vector<SyncNode>>& pages) {
  auto store = open_store(file);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().c_str());
    std::exit(1);
  }
  // The clock starts after open_store, so only the apply_changes calls are timed, matching the
  // baseline timing only its writes.
  auto start = Clock::now();
  std::int64_t cursor = 0;
  // Each page gets the next cursor, 1 to 100, just as the baseline stores the same count in
  // config.
  for (const auto& page : pages) apply_changes(**store, page, ++cursor);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(sqlite3* db, int rc) {
  // Step returns SQLITE_DONE for a finished insert and SQLITE_ROW for a row, so both pass; any
  // other code prints the connection's message and ends the process.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "baseline: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The plain way: the same connection settings and schema, statements prepared once.
double run_baseline(const std::filesystem::path& file,
                    const std::vector<std::vector<SyncNode>>& pages) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(file.c_str(), &db));
  check(db, sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL;"
                         "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                         "CREATE TABLE remote (id INTEGER PRIMARY KEY, parent_id INTEGER, "
                         "kind TEXT NOT NULL, name TEXT NOT NULL, version_id INTEGER, sha256 TEXT, "
                         "size INTEGER NOT NULL, deleted INTEGER NOT NULL);",
                         nullptr, nullptr, nullptr));
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* cursor_upsert = nullptr;
  // ON CONFLICT(id) turns a repeated id into an update of every column, and the numbered
  // parameters are reused in the SET clause, so each row is bound once.
  check(db, sqlite3_prepare_v2(
                db,
                "INSERT INTO remote (id, parent_id, kind, name, version_id, sha256, size, deleted) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET "
                "parent_id = ?2, kind = ?3, name = ?4, version_id = ?5, sha256 = ?6, size = ?7, "
                "deleted = ?8",
                -1, &upsert, nullptr));
  check(db, sqlite3_prepare_v2(db,
                               "INSERT INTO config (key, value) VALUES ('cursor', ?1) "
                               "ON CONFLICT(key) DO UPDATE SET value = ?1",
                               -1, &cursor_upsert, nullptr));
  // Schema creation and statement preparation fall outside the timing.
  auto start = Clock::now();
  std::int64_t cursor = 0;
  for (const auto& page : pages) {
    // One transaction per page means 100 commits for 100,000 nodes; each page's rows and its
    // cursor commit together.
    check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    for (const SyncNode& n : page) {
      sqlite3_bind_int64(upsert, 1, n.id);
      // Empty optionals are written as NULL; the parent, version and sha256 columns allow it.
      n.parent_id ? sqlite3_bind_int64(upsert, 2, *n.parent_id) : sqlite3_bind_null(upsert, 2);
      // SQLITE_STATIC means SQLite does not copy the text, so the strings in pages must outlive
      // the step that uses them, and they do.
      sqlite3_bind_text(upsert, 3, n.kind.data(), static_cast<int>(n.kind.size()), SQLITE_STATIC);
      sqlite3_bind_text(upsert, 4, n.name.data(), static_cast<int>(n.name.size()), SQLITE_STATIC);
      n.version_id ? sqlite3_bind_int64(upsert, 5, *n.version_id) : sqlite3_bind_null(upsert, 5);
      n.sha256 ? sqlite3_bind_text(upsert, 6, n.sha256->data(), static_cast<int>(n.sha256->size()),
                                   SQLITE_STATIC)
               : sqlite3_bind_null(upsert, 6);
      sqlite3_bind_int64(upsert, 7, n.size);
      sqlite3_bind_int64(upsert, 8, n.deleted ? 1 : 0);
      check(db, sqlite3_step(upsert));
      // Reset lets the same statement run again for the next node; every parameter is rebound
      // anyway.
      sqlite3_reset(upsert);
    }
    // text must stay alive until the step below, because it is bound with SQLITE_STATIC.
    std::string text = std::to_string(++cursor);
    sqlite3_bind_text(cursor_upsert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    check(db, sqlite3_step(cursor_upsert));
    sqlite3_reset(cursor_upsert);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(upsert);
  sqlite3_finalize(cursor_upsert);
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvella-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the created
  // folder's name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const auto pages = make_pages();

  double best_store = 1e9, best_baseline = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Each round writes into its own subfolder, so both sides start from new files every time.
    const auto round_dir = dir / std::to_string(round);
    std::filesystem::create_directories(round_dir);
    best_baseline = std::min(best_baseline, run_baseline(round_dir / "baseline.db", pages));
    best_store = std::min(best_store, run_store(round_dir / "state.db", pages));
  }
  // The folder is deleted before its name is printed below.
  std::filesystem::remove_all(dir);

  // 100,000 nodes in a best time of 0.5 s gives 200,000 nodes/s.
  const double store_rate = kNodes / best_store;
  const double baseline_rate = kNodes / best_baseline;
  std::printf("folder: %s\n", dir.c_str());
  std::printf("apply_changes: %.0f nodes/s (%d nodes, pages of %d)\n", store_rate, kNodes, kPage);
  std::printf("baseline (one reused prepared upsert): %.0f nodes/s\n", baseline_rate);
  // store_rate / baseline_rate equals best_baseline / best_store, so a value above 1 means
  // apply_changes was faster than the baseline.
  std::printf("ratio=%.3f\n", store_rate / baseline_rate);
  return 0;
}
