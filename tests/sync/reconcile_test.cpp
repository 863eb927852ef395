// Scenarios of whole cycles: moves on both sides, folders, pending items and their restore,
// deletions into the Trash, the guard against bursts of local changes, pausing, and names
// from the server that must never reach a local path.
#include <functional>

#include "engine/pending.hpp"
#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

using SyncCycle = SyncScenario;

TEST_F(SyncCycle, FirstSyncJoinsBothSidesAndASecondCycleSendsNothing) {
  disk_write("Документы/план.txt", "plan");
  disk_dir("Пустая");
  write("local/notes.txt", "notes");
  make_dir("local/empty");
  synced();
  const Tree both{{"local", kFolder},          {"local/empty", kFolder}, {"local/notes.txt", "notes"},
                  {"Документы", kFolder},      {"Документы/план.txt", "plan"}, {"Пустая", kFolder}};
  EXPECT_EQ(local_tree(), both);
  EXPECT_EQ(disk_tree(), both);
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(count("POST /uploads") + count("POST /folders") + downloads() + node_moves(), 0);
  EXPECT_EQ(local_tree(), both);
}

TEST_F(SyncCycle, FolderRenamedOnDiskIsMovedOnceLocally) {
  disk_write("A/x.txt", "x");
  disk_write("A/sub/y.txt", "y");
  synced();
  ASSERT_TRUE(server.rename_node(disk_id("A"), "B").has_value());
  synced();
  const Tree moved{{"B", kFolder}, {"B/sub", kFolder}, {"B/sub/y.txt", "y"}, {"B/x.txt", "x"}};
  EXPECT_EQ(local_tree(), moved);
  const auto stored = entries();
  EXPECT_TRUE(stored.contains("B/sub/y.txt"));
  EXPECT_FALSE(stored.contains("A/x.txt"));
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(downloads() + uploads(), 0);
  EXPECT_EQ(disk_tree(), moved);
}

TEST_F(SyncCycle, FileRenamedLocallyIsOneNodeMoveAndNoUpload) {
  write("a.txt", "content");
  synced();
  rename("a.txt", "new folder/b.txt");
  synced();
  EXPECT_EQ(disk_tree(), (Tree{{"new folder", kFolder}, {"new folder/b.txt", "content"}}));
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(uploads() + downloads(), 0);
  EXPECT_EQ(local_tree(), disk_tree());
}

TEST_F(SyncCycle, LocalRenameCounts) {
  write("a.txt", "content");
  synced();
  rename("a.txt", "b.txt");
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(node_moves(), 1);
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(disk_tree(), (Tree{{"b.txt", "content"}}));
}

TEST_F(SyncCycle, TwoCopiesOfAVanishedFileMoveOnlyTheFirst) {
  write("a.txt", "same");
  synced();
  remove("a.txt");
  write("c.txt", "same");
  write("b.txt", "same");
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(node_moves(), 1);
  EXPECT_EQ(uploads(), 1);
  EXPECT_EQ(disk_tree(), (Tree{{"b.txt", "same"}, {"c.txt", "same"}}));
}

TEST_F(SyncCycle, DeletedLocallyStaysPendingUntilRestored) {
  write("Отчёты/2023/план.xlsx", "p");
  write("Отчёты/итог.txt", "i");
  synced();
  remove("Отчёты");
  synced();
  EXPECT_EQ(collect_pending(*shared), (std::vector<PendingItem>{{"Отчёты", "folder"}}));
  EXPECT_EQ(disk_tree().size(), 4u);
  // A later change on the disk does not bring a pending item back.
  disk_write("Отчёты/итог.txt", "i2");
  synced();
  EXPECT_EQ(local_tree(), Tree{});
  mark_entry(*shared->store, "Отчёты", false, true);
  synced();
  EXPECT_EQ(local_tree(), (Tree{{"Отчёты", kFolder},
                                {"Отчёты/2023", kFolder},
                                {"Отчёты/2023/план.xlsx", "p"},
                                {"Отчёты/итог.txt", "i2"}}));
  EXPECT_EQ(collect_pending(*shared), std::vector<PendingItem>{});
}

TEST_F(SyncCycle, DeletionsOnTheDiskGoToTheTrash) {
  write("gone.txt", "unchanged");
  write("kept.txt", "will change");
  write("empty/keep-me-not.txt", "x");
  write("full/mine.txt", "x");
  synced();
  write("kept.txt", "changed here");
  write("full/mine.txt", "changed here");
  remove("empty/keep-me-not.txt");
  for (const char* path : {"gone.txt", "kept.txt", "empty", "full"}) {
    ASSERT_TRUE(server.delete_node(disk_id(path)).has_value());
  }
  ASSERT_TRUE(sync().has_value());
  const auto in_trash = trashed();
  EXPECT_TRUE(in_trash.contains("gone.txt"));
  EXPECT_TRUE(in_trash.contains("empty"));
  EXPECT_FALSE(in_trash.contains("full"));
  EXPECT_EQ(local_tree(), (Tree{{"full", kFolder}, {"full/mine.txt", "changed here"}, {"kept.txt", "changed here"}}));
  EXPECT_FALSE(entries().contains("full"));
  // What stayed is sent as new in the next cycles.
  synced();
  synced();
  EXPECT_EQ(disk_tree(), local_tree());
}

TEST_F(SyncCycle, FiftyChangedFilesPassFiftyOneStopThePass) {
  for (int i = 0; i < 51; ++i) write("f" + std::to_string(i), "v1");
  synced();
  for (int i = 0; i < 50; ++i) touch("f" + std::to_string(i));
  synced();
  EXPECT_FALSE(shared->paused.load());
  for (int i = 0; i < 51; ++i) write("f" + std::to_string(i), "v2");
  auto done = sync();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, SyncError::Kind::Stopped);
  EXPECT_TRUE(shared->paused.load());
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(shared->status.state, "warning");
  EXPECT_EQ(shared->status.message, "Изменено сразу 51 файлов");
  EXPECT_EQ(shared->status.detail,
            "Синхронизация приостановлена. Если это не вы, отключите компьютер от сети: прежние версии файлов "
            "сохранены на диске. Если изменения ваши, нажмите «Продолжить».");
  ASSERT_FALSE(desktop.payloads("status").empty());
  EXPECT_NE(desktop.payloads("status").back().find("Изменено сразу 51 файлов"), std::string::npos);
  shared->paused = false;
  shared->allow_mass_change = true;
  synced();
  EXPECT_EQ(disk_tree().at("f50"), "v2");
}

TEST_F(SyncCycle, TouchedFilesCountForTheGuardThoughTheirContentIsTheSame) {
  for (int i = 0; i < 51; ++i) write("f" + std::to_string(i), "same");
  synced();
  for (int i = 0; i < 51; ++i) touch("f" + std::to_string(i));
  auto done = sync();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, SyncError::Kind::Stopped);
  EXPECT_EQ(shared->status.message, "Изменено сразу 51 файлов");
}

// Neither an entry marked missing whose file came back changed, nor a folder entry (stored with
// time 0), nor a file entry where a folder now stands counts: 51 of each pass the guard.
TEST_F(SyncCycle, MissingEntriesAndFoldersDoNotCountForTheGuard) {
  const auto each = [](const std::string& prefix, const std::function<void(const std::string&)>& act) {
    for (int i = 0; i < 51; ++i) act(prefix + std::to_string(i));
  };
  each("missing", [&](const std::string& p) { write(p, "v1"); });
  each("folder", [&](const std::string& p) { make_dir(p); });
  each("replaced", [&](const std::string& p) { write(p, "v1"); });
  synced();
  each("missing", [&](const std::string& p) { remove(p); });
  synced();
  ASSERT_EQ(collect_pending(*shared).size(), 51u);

  each("missing", [&](const std::string& p) { write(p, "came back changed"); });
  each("replaced", [&](const std::string& p) {
    remove(p);
    make_dir(p);
  });
  auto done = sync();
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_FALSE(shared->paused.load());
  EXPECT_EQ(disk_tree().at("missing0"), "came back changed");
}

// Pauses the pass as soon as the first download shows its progress text.
class PausingDesktop : public RecordingDesktop {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (shared && payload.find("Скачивание") != std::string::npos) shared->paused = true;
    RecordingDesktop::emit(event, std::move(payload));
  }
  Shared* shared = nullptr;
};

TEST_F(SyncCycle, PausingStopsThePassBeforeTheNextFile) {
  PausingDesktop pausing;
  Shared paused_shared(pausing, open_store(temp.path() / "p.db").value(), open_store(temp.path() / "pc.db").value(),
                       api, Status{});
  pausing.shared = &paused_shared;
  for (const char* name : {"a", "b", "c"}) disk_write(name, name);
  ASSERT_TRUE(pull_changes(paused_shared, api).has_value());
  SyncContext context(*sync_root, SyncArea::Personal, {}, paused_shared, *paused_shared.store, api);
  context.last_detail -= std::chrono::seconds(1);
  auto done = reconcile(context);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, SyncError::Kind::Stopped);
  EXPECT_EQ(local_tree(), (Tree{{"a", "a"}}));
}

TEST_F(SyncCycle, HostileNamesFromTheServerNeverReachALocalPath) {
  const auto tree = personal();
  for (const char* name : {"..", ".", "a/b", "a\\b", ""}) {
    auto folder = server.create_folder(tree, std::nullopt, name);
    ASSERT_TRUE(folder.has_value()) << name;
    ASSERT_TRUE(server.create_file(tree, *folder, "escape.txt", "bad").has_value());
  }
  disk_write("ok/fine.txt", "good");
  for (const char* name : {"..", "a\\b"}) {
    ASSERT_TRUE(server.create_file(tree, disk_id("ok"), name, "bad").has_value()) << name;
  }
  ASSERT_TRUE(server.create_file(tree, disk_id("ok"), std::string("nul\0x", 5), "bad").has_value());
  synced();
  EXPECT_EQ(local_tree(), (Tree{{"ok", kFolder}, {"ok/fine.txt", "good"}}));
  EXPECT_FALSE(fs::exists(temp.path() / "escape.txt"));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(SyncCycle, IgnoredNamesOnTheDiskStayThere) {
  disk_write("~$отчёт.docx", "owner");
  disk_write("cache.tmp/inner.txt", "x");
  disk_write("Thumbs.db", "thumbs");
  disk_write("kept.txt", "kept");
  synced();
  synced();
  EXPECT_EQ(local_tree(), (Tree{{"kept.txt", "kept"}}));
  EXPECT_TRUE(collect_pending(*shared).empty());
}

// The entry of an item deleted on the computer, and then on the disk, stands in the way of a
// disk move onto its path: it is dropped and the move carried out, a file onto a file's place and
// a folder onto a folder's. Nothing goes to the Trash and nothing stays pending.
TEST_F(SyncCycle, ADiskMoveOntoAPathStillStoredAsDeletedIsCarriedOut) {
  write("A.txt", "a");
  write("B.txt", "b");
  write("X/x.txt", "x");
  write("Y/y.txt", "y");
  synced();
  remove("B.txt");
  remove("Y");
  synced();
  ASSERT_EQ(collect_pending(*shared).size(), 2u);
  const auto before = trashed();
  ASSERT_TRUE(server.delete_node(disk_id("B.txt")).has_value());
  ASSERT_TRUE(server.rename_node(disk_id("A.txt"), "B.txt").has_value());
  ASSERT_TRUE(server.delete_node(disk_id("Y")).has_value());
  ASSERT_TRUE(server.rename_node(disk_id("X"), "Y").has_value());
  synced();
  const Tree moved{{"B.txt", "a"}, {"Y", kFolder}, {"Y/x.txt", "x"}};
  EXPECT_EQ(local_tree(), moved);
  EXPECT_EQ(disk_tree(), moved);
  EXPECT_EQ(trashed(), before);
  EXPECT_TRUE(collect_pending(*shared).empty());
  synced();
  EXPECT_EQ(uploads() + downloads() + node_moves(), 0);
  EXPECT_EQ(local_tree(), moved);
}

// Names Linux allows that the disk could not give back as they went ("\" in them, bytes that
// are not UTF-8) stay on the computer only, with everything below them; the rest syncs, the pass
// does not fail, and nothing goes to the Trash.
TEST_F(SyncCycle, LocalNamesTheDiskCouldNotGiveBackStayOnTheComputer) {
  const Tree local{{"back\\slash", kFolder},      {"back\\slash/inner.txt", "inner"},
                   {"docs", kFolder},             {"docs/a\\b.txt", "backslash"},
                   {"docs/bad\xff.txt", "bytes"}, {"docs/fine.txt", "fine"}};
  for (const auto& [path, contents] : local) {
    if (contents != kFolder) write(path, contents);
  }
  const auto before = trashed();
  synced();
  synced();
  EXPECT_EQ(disk_tree(), (Tree{{"docs", kFolder}, {"docs/fine.txt", "fine"}}));
  EXPECT_EQ(local_tree(), local);
  EXPECT_EQ(trashed(), before);
  EXPECT_TRUE(collect_pending(*shared).empty());
}

// A rename on the disk to a name the scan ignores is followed: the local item takes that name and
// stays on the computer only. One to a name that may not reach a local path leaves the local item
// where it is. Neither sends anything to the Trash or up to the disk again.
TEST_F(SyncCycle, RenamesOnTheDiskToNamesThePassLeavesOutPutNothingInTheTrash) {
  write("report.docx", "report");
  write("A/x.txt", "x");
  write("kept.txt", "kept");
  synced();
  const auto before = trashed();
  ASSERT_TRUE(server.rename_node(disk_id("report.docx"), "report.tmp").has_value());
  ASSERT_TRUE(server.rename_node(disk_id("A"), "A.tmp").has_value());
  ASSERT_TRUE(server.rename_node(disk_id("kept.txt"), "kept\\.txt").has_value());
  for (int cycle = 0; cycle < 2; ++cycle) ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(tree_of(root), (Tree{{"A.tmp", kFolder}, {"A.tmp/x.txt", "x"}, {"kept.txt", "kept"},
                                 {"report.tmp", "report"}}));
  EXPECT_EQ(trashed(), before);
  EXPECT_EQ(uploads() + downloads() + count("POST /folders"), 0);
  EXPECT_EQ(disk_tree(), (Tree{{"A.tmp", kFolder}, {"A.tmp/x.txt", "x"}, {"kept\\.txt", "kept"},
                               {"report.tmp", "report"}}));
  EXPECT_TRUE(collect_pending(*shared).empty());
}

// Which disk folders the pass sees: every node whose whole chain of names is known and safe,
// at most 256 names deep; cycles, gaps and hostile or ignored names leave the nodes below out.
TEST_F(SyncCycle, DiskFoldersNeedAWholeSafeChainOfAtMost256Names) {
  std::vector<SyncNode> nodes;
  const auto folder = [&](std::int64_t id, std::optional<std::int64_t> parent, const std::string& name) {
    nodes.push_back({id, parent, "folder", name, 0, std::nullopt, std::nullopt, false});
  };
  std::string deepest;  // a chain of exactly 256 names, ids 1 to 256
  for (std::int64_t id = 1; id <= 256; ++id) {
    folder(id, id == 1 ? std::nullopt : std::optional<std::int64_t>(id - 1), "d");
    deepest += id == 1 ? "d" : "/d";
  }
  folder(257, 256, "too-deep");
  folder(300, 301, "cycle-a");
  folder(301, 300, "cycle-b");
  folder(302, 300, "below-cycle");
  folder(310, 999, "orphan");  // its parent never arrived
  folder(320, std::nullopt, "..");
  folder(321, 320, "below-dots");
  folder(330, std::nullopt, "old.tmp");
  folder(331, 330, "below-ignored");
  folder(340, std::nullopt, "top");
  folder(341, 340, "kept");
  apply_changes(*shared->store, nodes, 1);

  auto context = personal_context();
  ASSERT_TRUE(reconcile(context).has_value());
  EXPECT_TRUE(fs::is_directory(at(deepest)));
  EXPECT_FALSE(fs::exists(at(deepest + "/too-deep")));
  EXPECT_TRUE(fs::is_directory(at("top/kept")));
  for (const char* name : {"cycle-a", "cycle-b", "orphan", "below-dots", "old.tmp"}) {
    EXPECT_FALSE(fs::exists(at(name))) << name;
  }
  std::set<std::string> tops;
  for (const auto& item : fs::directory_iterator(root)) tops.insert(item.path().filename().string());
  EXPECT_EQ(tops, (std::set<std::string>{"d", "top"}));
}

}  // namespace
}  // namespace orvella::test
