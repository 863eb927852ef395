/*
 * Covers the synchronisation state: apply_changes stores a page of remote nodes together with the
 * cursor in one transaction, and load_remote_tree and load_entries read rows back while skipping
 * unreadable ones. Entries are written, marked, deleted and moved by path, where a path also
 * covers what lies under "path/". Resets clear the tree and, for reset_sync, the entries, volume
 * tops and backup history. A SyncFence voids every write of this state that comes after a reset
 * within its scope, and one store is also used from several threads at once. The helpers build
 * nodes and entries with fixed values, and paths() renders entries in a compact form for
 * comparison.
 */
#include "store/sync_state.hpp"

#include "store/backup_state.hpp"
#include "store/store_fixture.hpp"

#include <algorithm>
#include <thread>

namespace orvella::testing {
namespace {

// A file node with size 10, version_id equal to id * 100, and a 64-character digest of 'a'.
SyncNode file_node(std::int64_t id, std::string name, std::optional<std::int64_t> parent = {}) {
  return SyncNode{.id = id,
                  .parent_id = parent,
                  .kind = "file",
                  .name = std::move(name),
                  .size = 10,
                  .version_id = id * 100,
                  .sha256 = std::string(64, 'a'),
                  .deleted = false};
}

// put_entry takes, in order, the path, node id, kind, version_id, digest, size and mtime; here
// version 7, size 3 and mtime 1000.
void put(Store& store, std::string_view path, std::int64_t node_id = 1) {
  put_entry(store, path, node_id, "file", 7, std::string(64, 'b'), 3, 1000);
}

// Each path is followed by "!" when it is missing and "^" when it is marked for restore, then by
// ";". The map keeps paths in byte order.
std::string paths(const std::map<std::string, Entry>& entries) {
  std::string out;
  for (const auto& [path, entry] : entries) {
    out += path + (entry.missing ? "!" : "") + (entry.restore ? "^" : "") + ";";
  }
  return out;
}

using SyncStateTest = StoreTest;

TEST_F(SyncStateTest, PageOfChangesStoresNodesAndCursor) {
  SyncNode folder;
  folder.id = 1;
  folder.kind = "folder";
  folder.name = "Папка";
  apply_changes(store(), {folder, file_node(2, "a.txt", 1), file_node(3, "b.txt", 1)}, 10);
  EXPECT_EQ(get_cursor(store()), 10);

  // The last occurrence of a repeated id wins; a deleted node keeps its row but is not loaded.
  SyncNode renamed = file_node(2, "first", 1);
  SyncNode renamed_again = file_node(2, "second", 1);
  // Clearing both fields shows that the last occurrence of id 2 is stored as it stands, NULLs
  // included.
  renamed_again.sha256.reset();
  renamed_again.version_id.reset();
  SyncNode gone = file_node(3, "b.txt", 1);
  gone.deleted = true;
  apply_changes(store(), {renamed, gone, renamed_again}, -5);

  EXPECT_EQ(raw().rows("SELECT value FROM config WHERE key = 'cursor'"), "-5");
  EXPECT_EQ(get_cursor(store()), -5);
  // The deleted node's row stays with deleted set to 1, which is why load_remote_tree returns only
  // two rows.
  EXPECT_EQ(raw().rows("SELECT id, deleted FROM remote ORDER BY id"), "1|0;2|0;3|1");

  auto tree = load_remote_tree(store());
  std::sort(tree.begin(), tree.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  ASSERT_EQ(tree.size(), 2u);
  // A node built without a size is stored with size 0.
  EXPECT_EQ(tree[0], (RemoteRow{1, std::nullopt, "folder", "Папка", std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(tree[1], (RemoteRow{2, 1, "file", "second", std::nullopt, std::nullopt, 10}));

  // An empty page still advances the cursor.
  apply_changes(store(), {}, 11);
  EXPECT_EQ(get_cursor(store()), 11);
  EXPECT_EQ(load_remote_tree(store()).size(), 2u);
}

// The trigger refuses only id 3, yet the rename of id 1, the insert of id 2 and the new cursor 8
// are all rolled back with it.
TEST_F(SyncStateTest, PageThatFailsHalfWayCommitsNothing) {
  apply_changes(store(), {file_node(1, "kept")}, 7);
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON remote WHEN NEW.id = 3 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  EXPECT_EXIT(apply_changes(store(), {file_node(1, "changed"), file_node(2, "new"), file_node(3, "x")}, 8),
              ::testing::ExitedWithCode(1), "^запись дерева диска: refused\n$");

  reopen();
  EXPECT_EQ(raw().rows("SELECT id, name FROM remote"), "1|kept");
  EXPECT_EQ(get_cursor(store()), 7);
}

// Skipped rows: a text size, a text parent, a blob digest, a real version and a text missing flag.
// Only well-typed rows are returned.
TEST_F(SyncStateTest, RowsThatCannotBeReadAreSkipped) {
  auto db = raw();
  db.exec("INSERT INTO remote VALUES (1, NULL, 'file', 'ok', NULL, NULL, 1, 0)");
  db.exec("INSERT INTO remote VALUES (2, NULL, 'file', 'bad', NULL, NULL, 'big', 0)");
  db.exec("INSERT INTO remote VALUES (3, 'top', 'file', 'bad', NULL, NULL, 1, 0)");
  db.exec("INSERT INTO remote VALUES (4, NULL, 'file', 'bad', NULL, x'00', 1, 0)");
  db.exec("INSERT INTO entries VALUES ('ok', 1, 'file', NULL, NULL, 1, 2, 0, 0)");
  db.exec("INSERT INTO entries VALUES ('bad', 1, 'file', 1.5, NULL, 1, 2, 0, 0)");
  db.exec("INSERT INTO entries VALUES ('bad2', 1, 'file', NULL, NULL, 1, 2, 'yes', 0)");

  auto tree = load_remote_tree(store());
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].name, "ok");
  EXPECT_EQ(paths(load_entries(store())), "ok;");
}

TEST_F(SyncStateTest, FailedReadsStop) {
  raw().exec("DROP TABLE remote; DROP TABLE entries");
  EXPECT_EXIT(load_remote_tree(store()), ::testing::ExitedWithCode(1),
              "^чтение дерева диска: no such table: remote\n$");
  EXPECT_EXIT(load_entries(store()), ::testing::ExitedWithCode(1),
              "^чтение состояния: no such table: entries\n$");
}

// A second put to the same path overwrites every column and clears the missing mark. A negative
// mtime is stored as given.
TEST_F(SyncStateTest, PutEntryStoresAllColumnsAndClearsMarks) {
  put_entry(store(), "Отчёт.docx", 5, "file", std::nullopt, std::nullopt, 0, -1);
  mark_entry(store(), "Отчёт.docx", true, false);
  EXPECT_TRUE(load_entries(store()).at("Отчёт.docx").missing);

  put_entry(store(), "Отчёт.docx", 6, "file", 9, std::string(64, 'c'), 12, 1700000000123456789);
  auto entries = load_entries(store());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at("Отчёт.docx"), (Entry{.path = "Отчёт.docx",
                                             .node_id = 6,
                                             .kind = "file",
                                             .version_id = 9,
                                             .sha256 = std::string(64, 'c'),
                                             .size = 12,
                                             .mtime = 1700000000123456789}));
}

// A mark applies to the path itself and to paths under "path/", but not to "AB" or "A b", which
// only share the prefix. The second call sets missing to false and restore to true on A/b and
// below, leaving A as it was. An unknown path changes nothing.
TEST_F(SyncStateTest, MarkEntryMarksThePathAndWhatIsBelowIt) {
  for (const char* path : {"A", "A/b", "A/b/c", "AB", "A b", "A b/c", "B"}) put(store(), path);
  mark_entry(store(), "A", true, false);
  EXPECT_EQ(paths(load_entries(store())), "A!;A b;A b/c;A/b!;A/b/c!;AB;B;");
  mark_entry(store(), "A/b", false, true);
  EXPECT_EQ(paths(load_entries(store())), "A!;A b;A b/c;A/b^;A/b/c^;AB;B;");
  mark_entry(store(), "нет", true, true);
  EXPECT_EQ(paths(load_entries(store())), "A!;A b;A b/c;A/b^;A/b/c^;AB;B;");
}

// Deleting "A" leaves "A/b", so children are not removed with their parent.
TEST_F(SyncStateTest, DeleteEntryRemovesOnlyThatPath) {
  for (const char* path : {"A", "A/b", "AB"}) put(store(), path);
  delete_entry(store(), "A");
  delete_entry(store(), "нет");
  EXPECT_EQ(paths(load_entries(store())), "A/b;AB;");
}

// The old prefix is replaced in the path and in everything under "old/", and "Папка2", which only
// shares the prefix, stays. The new prefix may be longer and contain a slash.
TEST_F(SyncStateTest, MoveEntryCountsCharactersOfCyrillicPaths) {
  for (const char* path : {"Папка", "Папка/x", "Папка/x/y.txt", "Папка2", "Папка2/z", "Отчёт",
                           "Отчёт/ё", "Отчёт 2"}) {
    put(store(), path);
  }
  move_entry(store(), "Папка", "Новая");
  move_entry(store(), "Отчёт", "Итоги/Отчёт за год");
  EXPECT_EQ(paths(load_entries(store())),
            "Итоги/Отчёт за год;Итоги/Отчёт за год/ё;Новая;Новая/x;Новая/x/y.txt;Отчёт 2;Папка2;"
            "Папка2/z;");
}

// Moving onto an existing path fails on the entry itself. Moving onto a free path whose child
// already exists fails on the nested step, and the two steps stop with different operation names.
TEST_F(SyncStateTest, MoveOntoAnExistingEntryStops) {
  for (const char* path : {"a", "a/x", "b"}) put(store(), path);
  EXPECT_EXIT(move_entry(store(), "a", "b"), ::testing::ExitedWithCode(1),
              "^перенос записи: UNIQUE constraint failed: entries.path\n$");
  put(store(), "c/x");
  EXPECT_EXIT(move_entry(store(), "a", "c"), ::testing::ExitedWithCode(1),
              "^перенос вложенных записей: UNIQUE constraint failed: entries.path\n$");
}

// reset_sync clears the cursor, tree, entries, volume tops and backup file records. It puts each
// backup source back to its initial state, keeping its path, name, kind and schedule, and leaves
// unrelated settings untouched.
TEST_F(SyncStateTest, ResetSyncForgetsTreeEntriesCursorAndBackupHistory) {
  apply_changes(store(), {file_node(1, "a")}, 3);
  put(store(), "a");
  set_config(store(), "folder", "/home/a/Orvella");
  auto id = add_backup_source(store(), "/home/a/Документы", "Документы", "folder", 4);
  set_backup_remote(store(), id, 77);
  backup_started(store(), id, 100);
  backup_finished(store(), id, 200, "ok", "готово");
  put_backup_file(store(), id, "x.txt", 1, 2, std::string(64, 'd'), false);
  remember_volume_top(store(), "Диск2");

  reset_sync(store());

  EXPECT_EQ(get_cursor(store()), 0);
  EXPECT_TRUE(load_remote_tree(store()).empty());
  EXPECT_TRUE(load_entries(store()).empty());
  EXPECT_EQ(get_config(store(), "folder"), "/home/a/Orvella");
  EXPECT_TRUE(load_volume_tops(store()).empty());
  EXPECT_TRUE(list_backup_files(store(), id).empty());
  EXPECT_EQ(get_backup_source(store(), id),
            (BackupSource{id, "/home/a/Документы", "Документы", "folder", 4, std::nullopt,
                          std::nullopt, std::nullopt, "waiting", ""}));
}

// A second store whose backup tables were never used resets in the same way and keeps its other
// settings.
TEST_F(SyncStateTest, ResetSyncOfCompanyStoreWithEmptyBackupTables) {
  auto company = open_store(dir_ / "company.db");
  ASSERT_TRUE(company.has_value());
  Store& store = **company;
  apply_changes(store, {file_node(1, "a")}, 3);
  set_config(store, "scope", "s1");
  reset_sync(store);
  EXPECT_EQ(get_cursor(store), 0);
  EXPECT_TRUE(load_remote_tree(store).empty());
  EXPECT_EQ(get_config(store, "scope"), "s1");
}

// The folders remembered as volume tops come back in byte order, each once, whatever their
// names hold; the other settings are none of them.
TEST_F(SyncStateTest, VolumeTopsAreRememberedUntilForgotten) {
  // These keys only resemble the one used for volume tops, so they must neither be listed as tops
  // nor be removed when a top is forgotten.
  set_config(store(), "volume-top", "not a top");
  set_config(store(), "volume-topless", "not a top");
  for (const char* path : {"Фото", "Диск2/внутри", "Диск2", "a'; DROP TABLE entries; --", "Диск2"}) {
    remember_volume_top(store(), path);
  }
  EXPECT_EQ(load_volume_tops(store()),
            (std::vector<std::string>{"a'; DROP TABLE entries; --", "Диск2", "Диск2/внутри", "Фото"}));
  // Forgetting one top leaves the others, and forgetting an unknown top does nothing.
  forget_volume_top(store(), "Диск2");
  forget_volume_top(store(), "Нет такой");
  EXPECT_EQ(load_volume_tops(store()), (std::vector<std::string>{"a'; DROP TABLE entries; --", "Диск2/внутри", "Фото"}));
  EXPECT_EQ(get_config(store(), "volume-topless"), "not a top");
}

// Only the tree and the cursor are cleared; entries stay.
TEST_F(SyncStateTest, ResetRemoteTreeKeepsEntries) {
  apply_changes(store(), {file_node(1, "a")}, 3);
  put(store(), "a");
  reset_remote_tree(store());
  EXPECT_EQ(get_cursor(store()), 0);
  EXPECT_EQ(raw().rows("SELECT count(*) FROM remote"), "0");
  EXPECT_EQ(paths(load_entries(store())), "a;");
}

// Under a fence, a reset voids every later write of the synchronised state until the fence goes;
// with no reset, or with no fence, writes go through.
TEST_F(SyncStateTest, AResetUnderAFenceDropsTheLaterWritesOfTheSyncState) {
  {
    // The fence lasts until the end of this block. "before" is written ahead of the reset and is
    // cleared by it.
    const SyncFence fence(store());
    put(store(), "before");
    EXPECT_FALSE(sync_fence_broken(store()));
    reset_sync(store());
    EXPECT_TRUE(sync_fence_broken(store()));
    // After the reset broke the fence, these writes of entries, nodes, cursor and volume tops are
    // all dropped.
    put(store(), "a");
    put(store(), "b");
    apply_changes(store(), {file_node(1, "a")}, 5);
    remember_volume_top(store(), "Диск2");
    EXPECT_EQ(paths(load_entries(store())), "");
    EXPECT_TRUE(load_volume_tops(store()).empty());
    EXPECT_TRUE(load_remote_tree(store()).empty());
    EXPECT_EQ(get_cursor(store()), 0);
  }
  // Once the fence is destroyed, a reset no longer blocks later writes, so "b" is kept while the
  // earlier "a" is cleared.
  EXPECT_FALSE(sync_fence_broken(store()));
  put(store(), "a");
  reset_sync(store());
  put(store(), "b");
  EXPECT_EQ(paths(load_entries(store())), "b;");
}

// Four threads share one Store. Each reads back its own write right away, and every tenth write
// also applies a one-node page. The node ids t * 1000 + i are distinct, giving 4 × 5 = 20 nodes.
TEST_F(SyncStateTest, ThreadsShareOneStore) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        put(store(), "t" + std::to_string(t) + "/" + std::to_string(i), i);
        auto entries = load_entries(store());
        EXPECT_TRUE(entries.contains("t" + std::to_string(t) + "/" + std::to_string(i)));
        if (i % 10 == 0) apply_changes(store(), {file_node(t * 1000 + i, "n")}, i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_entries(store()).size(), static_cast<std::size_t>(kThreads * kWrites));
  EXPECT_EQ(load_remote_tree(store()).size(), static_cast<std::size_t>(kThreads * kWrites / 10));
}

}  // namespace
}  // namespace orvella::testing
