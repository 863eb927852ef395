/*
 * Exercises the store's backup records: sources are added, read and updated, and their per-file
 * records are counted, marked gone, revived and dropped with their source. File records wait in
 * the store's open batch until an operation of another kind commits them. A failed write, or any
 * read other than the counts, ends the process with exit code 1 and prints the operation's name
 * followed by SQLite's message. Every test runs on the StoreTest fixture, whose raw() connection
 * inspects or damages the same database file. The death tests rely on the fixture to give each
 * child its own temporary folder.
 */
#include "store/backup_state.hpp"

#include "store/store_fixture.hpp"
#include "store/sync_state.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace orvella::testing {
namespace {

// This 64-character digest text is shared by every file record in these tests.
const std::string kDigest(64, 'e');

using BackupStateTest = StoreTest;

// A new source takes the given schedule, has no remote id and no run times, and starts in state
// "waiting" with an empty message.
TEST_F(BackupStateTest, SourcesAreAddedReadAndUpdated) {
  EXPECT_TRUE(list_backup_sources(store()).empty());
  EXPECT_EQ(get_backup_source(store(), 1), std::nullopt);

  auto first = add_backup_source(store(), "/home/a/Документы", "Документы", "folder", 24);
  auto second = add_backup_source(store(), "/srv/1c/base.1CD", "Бухгалтерия", "1c", 1);
  EXPECT_NE(first, second);
  BackupSource fresh{first,        "/home/a/Документы", "Документы", "folder", 24,
                     std::nullopt, std::nullopt,        std::nullopt, "waiting", ""};
  EXPECT_EQ(get_backup_source(store(), first), fresh);
  EXPECT_TRUE(backup_source_exists(store(), first));
  // With ids 1 and 2 the sum is 3, which no source has.
  EXPECT_FALSE(backup_source_exists(store(), first + second));

  set_backup_every(store(), first, 4);
  set_backup_remote(store(), first, 900);
  // backup_started records the run time in last_run and switches the state to "running".
  backup_started(store(), first, 1000);
  auto running = get_backup_source(store(), first);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->every_hours, 4);
  EXPECT_EQ(running->remote_id, 900);
  EXPECT_EQ(running->last_run, 1000);
  EXPECT_EQ(running->state, "running");

  backup_finished(store(), first, 1100, "ok", "");
  // Finishing without a time leaves last_ok at 1100 but still replaces the state and the message.
  backup_finished(store(), first, std::nullopt, "offline", "Нет связи");
  auto finished = get_backup_source(store(), first);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->last_ok, 1100);
  EXPECT_EQ(finished->state, "offline");
  EXPECT_EQ(finished->message, "Нет связи");
  backup_finished(store(), first, 1200, "ok", "");
  EXPECT_EQ(get_backup_source(store(), first)->last_ok, 1200);

  // Sources come back in the order they were added, so all[0] is the first one.
  auto all = list_backup_sources(store());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, first);
  EXPECT_EQ(all[1].kind, "1c");
}

// The source path is unique. A second source with the same path ends the process with the adding
// operation's name and SQLite's constraint text.
TEST_F(BackupStateTest, DuplicatePathStops) {
  add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  EXPECT_EXIT(add_backup_source(store(), "/home/a/x", "y", "folder", 24),
              ::testing::ExitedWithCode(1),
              "^добавление папки в копию: UNIQUE constraint failed: backup_sources.path\n$");
}

// BackupCounts holds live files, their total size and gone files. Marking skips a path that has no
// record, and a later put of a gone path revives it with the new size and time.
TEST_F(BackupStateTest, FilesAreCountedMarkedGoneAndRevived) {
  auto id = add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  auto other = add_backup_source(store(), "/home/a/y", "y", "folder", 24);
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{0, 0, 0}));

  put_backup_file(store(), id, "a.txt", 10, 1, kDigest, false);
  put_backup_file(store(), id, "папка/b.txt", 5, 2, kDigest, false);
  put_backup_file(store(), id, "c.txt", 7, 3, kDigest, false);
  put_backup_file(store(), other, "a.txt", 99, 1, kDigest, false);
  mark_backup_files_gone(store(), id, {"папка/b.txt", "c.txt", "нет.txt"});
  put_backup_file(store(), id, "c.txt", 8, 4, kDigest, false);

  // The live files are a.txt (10 bytes) and c.txt (8 bytes), totalling 18; b.txt is the one gone
  // file. The other source's record for a.txt is not counted.
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{2, 18, 1}));
  auto files = list_backup_files(store(), id);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (BackupFile{"a.txt", 10, 1, kDigest, false}));
  EXPECT_EQ(files[1], (BackupFile{"c.txt", 8, 4, kDigest, false}));
  EXPECT_EQ(files[2], (BackupFile{"папка/b.txt", 5, 2, kDigest, true}));

  // Removing a source also drops its file records; removing an id that does not exist does
  // nothing.
  remove_backup_source(store(), id);
  remove_backup_source(store(), 12345);
  EXPECT_EQ(get_backup_source(store(), id), std::nullopt);
  EXPECT_FALSE(backup_source_exists(store(), id));
  EXPECT_TRUE(backup_source_exists(store(), other));
  EXPECT_TRUE(list_backup_files(store(), id).empty());
  EXPECT_EQ(list_backup_files(store(), other).size(), 1u);
}

// A put for a removed source records nothing. So when SQLite hands out the same id again, the new
// source starts with no files.
TEST_F(BackupStateTest, FilesOfARemovedSourceAreNotRecorded) {
  auto id = add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  put_backup_file(store(), id, "a.txt", 10, 1, kDigest, false);
  remove_backup_source(store(), id);
  put_backup_file(store(), id, "b.txt", 10, 1, kDigest, false);  // an upload that ended after the removal
  auto again = add_backup_source(store(), "/home/a/z", "z", "folder", 24);
  ASSERT_EQ(again, id);  // SQLite gives the freed largest id again
  EXPECT_TRUE(list_backup_files(store(), again).empty());
}

// A run records a file after each upload, by the thousand: the records gather in the store's
// batch, which the source check between files leaves open and any other operation commits.
TEST_F(BackupStateTest, FileRecordsGatherInABatchUntilAnotherOperation) {
  auto id = add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  put_backup_file(store(), id, "a.txt", 10, 1, kDigest, false);
  EXPECT_TRUE(backup_source_exists(store(), id));
  put_backup_file(store(), id, "b.txt", 5, 1, kDigest, false);
  // The two records are still in the store connection's uncommitted batch, so the second
  // connection sees none. The existence check between them did not commit the batch.
  EXPECT_EQ(raw().rows("SELECT count(*) FROM backup_files"), "0");
  // backup_counts commits the batch before reading, which is why both records, totalling 15 bytes,
  // are counted.
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{2, 15, 0}));
  EXPECT_EQ(raw().rows("SELECT path FROM backup_files ORDER BY path"), "a.txt;b.txt");
}

// A batch holds records of one kind: a write of another kind commits it first, and a batch
// whose commit fails stops the program under the name of what it would have kept.
TEST_F(BackupStateTest, ABatchHoldsOneKindAndAFailedCommitIsNamedAfterIt) {
  auto id = add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  put_entry(store(), "e.txt", 1, "file", std::nullopt, std::nullopt, 1, 1);
  // A file record is a different kind from the open entries batch, so that batch is committed
  // first; e.txt is then visible to the second connection.
  put_backup_file(store(), id, "a.txt", 10, 1, kDigest, false);
  EXPECT_EQ(raw().rows("SELECT path FROM entries"), "e.txt");
  EXPECT_EQ(raw().rows("SELECT count(*) FROM backup_files"), "0");
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{1, 10, 0}));  // also ends the batch of file records

  // The log of the database may not grow any more: the next commit cannot be written.
  const auto freeze_log = [this] {
    std::signal(SIGXFSZ, SIG_IGN);
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(db_path_.string() + "-wal"));
    const rlimit limit{size, size};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  };
  const struct {
    const char* kind;
    std::function<void()> write;
    const char* stop;
  } cases[] = {
      {"entries", [&] { put_entry(store(), "f.txt", 2, "file", std::nullopt, std::nullopt, 1, 1); },
       "^сохранение состояния файлов: (disk I/O error|database or disk is full)\n$"},
      {"backup file records", [&] { put_backup_file(store(), id, "b.txt", 5, 1, kDigest, false); },
       "^запись файла копии: (disk I/O error|database or disk is full)\n$"},
  };
  // Each case opens a batch, freezes the log, then reads the sources, which forces the batch to
  // commit. The message names the batch's kind, not the read, and either of SQLite's two errors
  // for a full or failing disk is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EXIT(
        {
          c.write();
          freeze_log();
          (void)list_backup_sources(store());
        },
        ::testing::ExitedWithCode(1), c.stop);
  }
}

// When its query fails, backup_counts returns zeros, while listing files or reading a source ends
// the process.
TEST_F(BackupStateTest, CountsGiveZerosOnFailureWhileOtherReadsStop) {
  auto id = add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  put_backup_file(store(), id, "a.txt", 10, 1, kDigest, false);
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{1, 10, 0}));  // also ends the batch of file records
  raw().exec("DROP TABLE backup_files");
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{0, 0, 0}));
  EXPECT_EXIT(list_backup_files(store(), id), ::testing::ExitedWithCode(1),
              "^чтение файлов копии: no such table: backup_files\n$");
  raw().exec("DROP TABLE backup_sources");
  EXPECT_EXIT(get_backup_source(store(), id), ::testing::ExitedWithCode(1),
              "^чтение копий: no such table: backup_sources\n$");
}

// All paths are marked in one transaction, and the trigger refuses only 'c'. So the failure must
// leave 'a' and 'b' unmarked as well.
TEST_F(BackupStateTest, MarkingGoneThatFailsCommitsNoMark) {
  auto id = add_backup_source(store(), "/home/a/x", "x", "folder", 24);
  for (const char* path : {"a", "b", "c"}) put_backup_file(store(), id, path, 1, 1, kDigest, false);
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{3, 3, 0}));  // also ends the batch of file records
  raw().exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON backup_files WHEN NEW.path = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EXIT(mark_backup_files_gone(store(), id, {"a", "b", "c"}), ::testing::ExitedWithCode(1),
              "^отметка удалённого: refused\n$");
  // Reopening drops the dead child's view; the counts are read from the file itself, with no gone
  // files.
  reopen();
  EXPECT_EQ(backup_counts(store(), id), (BackupCounts{3, 3, 0}));
}

// Rows with a text every_hours or a blob digest are skipped rather than stopping the read; the
// remaining rows are still returned.
TEST_F(BackupStateTest, UnreadableRowsAreSkipped) {
  auto db = raw();
  db.exec("INSERT INTO backup_sources (path, name, kind, every_hours) VALUES ('/a', 'a', 'folder', 1)");
  db.exec("INSERT INTO backup_sources (path, name, kind, every_hours) VALUES ('/b', 'b', 'folder', 'x')");
  db.exec("INSERT INTO backup_files VALUES (1, 'ok', 1, 1, 'h', 0)");
  db.exec("INSERT INTO backup_files VALUES (1, 'bad', 1, 1, x'05', 0)");
  auto sources = list_backup_sources(store());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].path, "/a");
  auto files = list_backup_files(store(), 1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "ok");
}

}  // namespace
}  // namespace orvella::testing
