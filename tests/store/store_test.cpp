/*
 * Checks the store's schema on a fresh file, settings that persist across reopening, the strict
 * parsing of the sync cursor, the generation value that tracks writes from any connection, and
 * writes that wait on another connection's lock. It also covers how a failed write ends the
 * process: with exit code 1 and the operation's name plus SQLite's text, after a failure handler
 * that cannot prevent the exit, and after transient files are removed. Every test uses the
 * StoreTest fixture and its second raw connection to the same file.
 */
#include "store/store.hpp"

#include "platform/transient_file.hpp"
#include "store/store_fixture.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

namespace orvella::testing {
namespace {

// Ordering by rowid pins down the creation order of tables and their automatic indexes. The remote
// table has no autoindex because its INTEGER PRIMARY KEY is the rowid. The last query shows that
// the store creates no index, trigger or view of its own.
TEST_F(StoreTest, FreshFileGetsTheFiveTablesInWalMode) {
  auto db = raw();
  EXPECT_EQ(db.rows("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master ORDER BY rowid"),
            "config;sqlite_autoindex_config_1;remote;entries;sqlite_autoindex_entries_1;"
            "backup_sources;sqlite_autoindex_backup_sources_1;backup_files;"
            "sqlite_autoindex_backup_files_1");
  // Column order, declared types, NOT NULL flags, defaults and key positions.
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('config')"),
            "key|TEXT|0|∅|1;value|TEXT|1|∅|0");
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('remote')"),
            "id|INTEGER|0|∅|1;parent_id|INTEGER|0|∅|0;kind|TEXT|1|∅|0;name|TEXT|1|∅|0;"
            "version_id|INTEGER|0|∅|0;sha256|TEXT|0|∅|0;size|INTEGER|1|∅|0;deleted|INTEGER|1|∅|0");
  // The missing and restore flags default to 0, so an insert that omits them gives an unmarked
  // entry.
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('entries')"),
            "path|TEXT|0|∅|1;node_id|INTEGER|1|∅|0;kind|TEXT|1|∅|0;version_id|INTEGER|0|∅|0;"
            "sha256|TEXT|0|∅|0;size|INTEGER|1|∅|0;mtime|INTEGER|1|∅|0;missing|INTEGER|1|0|0;"
            "restore|INTEGER|1|0|0");
  EXPECT_EQ(
      db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('backup_sources')"),
      "id|INTEGER|0|∅|1;path|TEXT|1|∅|0;name|TEXT|1|∅|0;kind|TEXT|1|∅|0;every_hours|INTEGER|1|∅|0;"
      "remote_id|INTEGER|0|∅|0;last_run|INTEGER|0|∅|0;last_ok|INTEGER|0|∅|0;"
      "state|TEXT|1|'waiting'|0;message|TEXT|1|''|0");
  EXPECT_EQ(
      db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('backup_files')"),
      "source_id|INTEGER|1|∅|1;path|TEXT|1|∅|2;size|INTEGER|1|∅|0;mtime|INTEGER|1|∅|0;"
      "sha256|TEXT|1|∅|0;gone|INTEGER|1|0|0");
  EXPECT_EQ(db.rows("SELECT sql FROM sqlite_master WHERE name = 'config'"),
            "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  EXPECT_EQ(db.rows("SELECT count(*) FROM sqlite_master WHERE type IN ('index', 'trigger', 'view') "
                    "AND name NOT LIKE 'sqlite_autoindex_%'"),
            "0");
}

// Rows written through the store and through the second connection both survive closing and
// reopening.
TEST_F(StoreTest, ReopeningKeepsEveryRow) {
  set_config(store(), "email", "a@example.org");
  raw().exec("INSERT INTO remote VALUES (1, NULL, 'folder', 'Документы', NULL, NULL, 0, 0)");
  reopen();
  EXPECT_EQ(get_config(store(), "email"), "a@example.org");
  EXPECT_EQ(raw().rows("SELECT id, name FROM remote"), "1|Документы");
}

// open_store returns SQLite's own error text when the folder does not exist.
TEST_F(StoreTest, PathInMissingFolderFailsWithSqliteError) {
  auto opened = open_store(dir_ / "нет такой папки" / "state.db");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "unable to open database file");
}

// Setting a key twice replaces its value instead of adding a row, and deleting an absent key or
// deleting twice does not fail.
TEST_F(StoreTest, SettingsAreCreatedReplacedAndDeleted) {
  EXPECT_EQ(get_config(store(), "folder"), std::nullopt);
  set_config(store(), "folder", "/home/a/Orvella");
  set_config(store(), "folder", "/home/a/Диск");
  EXPECT_EQ(get_config(store(), "folder"), "/home/a/Диск");
  EXPECT_EQ(raw().rows("SELECT count(*) FROM config"), "1");

  delete_config(store(), "absent");
  delete_config(store(), "folder");
  delete_config(store(), "folder");
  EXPECT_EQ(get_config(store(), "folder"), std::nullopt);
}

// A value stored as a blob reads as no setting, not as its bytes.
TEST_F(StoreTest, SettingThatIsNotTextReadsAsNone) {
  raw().exec("INSERT INTO config VALUES ('device', x'4f')");
  EXPECT_EQ(get_config(store(), "device"), std::nullopt);
}

// Only the whole text, an optional sign followed by digits within the signed 64-bit range, is
// read. Anything else reads as 0, including surrounding spaces and 9223372036854775808, which is
// one past the maximum; so does a missing cursor.
TEST_F(StoreTest, CursorReadsOnlyStrictSigned64BitDecimals) {
  EXPECT_EQ(get_cursor(store()), 0);
  struct Case {
    const char* text;
    std::int64_t cursor;
  };
  const Case cases[] = {
      {"", 0},   {"+", 0},  {"-", 0},  {"1a", 0}, {" 1", 0}, {"1 ", 0},
      {"9223372036854775808", 0},      {"-5", -5}, {"+7", 7},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    set_config(store(), "cursor", c.text);
    EXPECT_EQ(get_cursor(store()), c.cursor) << '"' << c.text << '"';
  }
}

// Reads leave the generation unchanged, and so does a delete that changes no row. Writes from
// either the store's connection or another one move it.
TEST_F(StoreTest, GenerationMovesWithEveryWriteFromAnyConnection) {
  const auto start = store_generation(store());
  ASSERT_TRUE(start.has_value());
  (void)get_config(store(), "folder");
  EXPECT_EQ(store_generation(store()), start);

  set_config(store(), "folder", "/home/anna/Orvella");
  const auto after_own = store_generation(store());
  EXPECT_NE(after_own, start);

  delete_config(store(), "no such key");  // changes no row
  EXPECT_EQ(store_generation(store()), after_own);

  raw().exec("INSERT INTO config (key, value) VALUES ('name', 'Анна')");
  EXPECT_NE(store_generation(store()), after_own);
}

// The second connection holds an exclusive lock for about 300 ms. set_config waits for it instead
// of failing, and the 250 ms floor leaves room for timing jitter. Afterwards both rows are
// present.
TEST_F(StoreTest, WriteWaitsForAnotherConnectionsLock) {
  auto other = raw();
  other.exec("BEGIN EXCLUSIVE");
  other.exec("INSERT INTO config VALUES ('name', 'other')");
  auto start = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  set_config(store(), "email", "a@example.org");
  auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(raw().rows("SELECT key, value FROM config ORDER BY key"),
            "email|a@example.org;name|other");
}

TEST_F(StoreTest, FailedWriteStopsWithOperationNameAndSqliteText) {
  raw().exec("DROP TABLE config");
  // Both writes stop with their own operation names, while the reads below return empty values.
  EXPECT_EXIT(set_config(store(), "email", "x"), ::testing::ExitedWithCode(1),
              "^запись настройки: no such table: config\n$");
  EXPECT_EXIT(delete_config(store(), "folder"), ::testing::ExitedWithCode(1),
              "^удаление настройки: no such table: config\n$");
  // Reading a setting never stops the program.
  EXPECT_EQ(get_config(store(), "email"), std::nullopt);
  EXPECT_EQ(get_cursor(store()), 0);
}

// The handler receives the same message that is printed on a stop, but the process still exits
// with code 1 after it returns.
TEST_F(StoreTest, FailureHandlerSeesTheMessageAndTheProcessStillEnds) {
  raw().exec("DROP TABLE config");
  EXPECT_EXIT(
      {
        set_store_failure_handler(
            [](const std::string& message) { std::fprintf(stderr, "shown: %s\n", message.c_str()); });
        set_config(store(), "email", "x");
      },
      ::testing::ExitedWithCode(1), "shown: запись настройки: no such table: config\n$");
}

// The stop is a way out of the program too: the transient files of the work under way (a Safe
// download's part file, with decrypted bytes in it) are removed before the process ends.
TEST_F(StoreTest, FailedWriteRemovesTheTransientFilesBeforeTheProcessEnds) {
  raw().exec("DROP TABLE config");
  // The dying process runs the test again from its start, with a folder of its own: it is told
  // this one's, where the part file is looked for.
  const char* parents = std::getenv("ORVELLA_TEST_PART_FOLDER");
  // In the parent the variable is unset and its own folder is used. The child inherits the
  // variable, so it looks for the part file in the parent's folder rather than its own.
  const std::filesystem::path place = parents ? std::filesystem::path(parents) : dir_;
  const orvella::test::ScopedEnv told("ORVELLA_TEST_PART_FOLDER", place.string());
  const std::string part = ".note.txt.orvella-part";
  // Inside the child, a transient part file is created and recorded, then the failing write ends
  // the process.
  EXPECT_EXIT(
      {
        keep_transient_records(place / "records");
        const auto folder = TreeFolder::open(place).value();
        const MadeTransientFile made = TransientFile::create(folder, part).value();
        set_config(store(), "email", "x");
      },
      ::testing::ExitedWithCode(1), "^запись настройки: no such table: config\n$");
  // Once the child has ended, both the part file and its record must be gone.
  EXPECT_FALSE(std::filesystem::exists(place / part));
  EXPECT_TRUE(std::filesystem::is_empty(place / "records"));
}

}  // namespace
}  // namespace orvella::testing
