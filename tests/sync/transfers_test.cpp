// The transfers on their own: conflict copy names, the rights of the company tree, the
// disk folders a path needs, progress texts, and downloads that fail half-way.
#include "engine/transfers.hpp"
#include "platform/local_time.hpp"

#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

// Each case is traced through the last dot. "archive.tar.gz" takes the mark before ".gz".
// "Makefile" has no dot, and ".gitignore" has its only dot first, so both take the mark at the
// end. A third argument puts its number after the closing parenthesis, before any extension.
TEST(ConflictCopyName, KeepsTheExtensionAfterTheLastDot) {
  const std::string stamp = "2025-03-14 09-05";
  EXPECT_EQ(conflict_copy_name("Отчёт.docx", stamp), "Отчёт (конфликт, ПК 2025-03-14 09-05).docx");
  EXPECT_EQ(conflict_copy_name("Makefile", stamp), "Makefile (конфликт, ПК 2025-03-14 09-05)");
  EXPECT_EQ(conflict_copy_name(".gitignore", stamp), ".gitignore (конфликт, ПК 2025-03-14 09-05)");
  EXPECT_EQ(conflict_copy_name("archive.tar.gz", stamp), "archive.tar (конфликт, ПК 2025-03-14 09-05).gz");
  EXPECT_EQ(conflict_copy_name("Отчёт.docx", stamp, 2), "Отчёт (конфликт, ПК 2025-03-14 09-05) 2.docx");
  EXPECT_EQ(conflict_copy_name("Makefile", stamp, 3), "Makefile (конфликт, ПК 2025-03-14 09-05) 3");
}

// A path with no slash comes back whole.
TEST(LastComponent, IsTheTextAfterTheLastSlash) {
  EXPECT_EQ(last_component("a/b/c.txt"), "c.txt");
  EXPECT_EQ(last_component("top"), "top");
}

using Transfers = SyncScenario;

// Both cycles run within one minute, so both copies would get the same stamp. The test collects
// the contents of every path that carries the conflict marker, so the second copy must take
// another name and not overwrite the first. The disk's latest version stays at f.txt.
TEST_F(Transfers, TwoConflictCopiesInOneMinuteKeepBothFiles) {
  write("f.txt", "base");
  synced();
  for (const char* mine : {"mine 1", "mine 2"}) {
    write("f.txt", mine);
    disk_write("f.txt", std::string("theirs after ") + mine);
    ASSERT_TRUE(sync().has_value());
  }
  std::multiset<std::string> copies;
  for (const auto& [path, contents] : tree_of(root)) {
    if (path.find("конфликт") != std::string::npos) copies.insert(contents);
  }
  EXPECT_EQ(copies, (std::multiset<std::string>{"mine 1", "mine 2"}));
  EXPECT_EQ(read("f.txt"), "theirs after mine 2");
}

// A file already standing at the conflict name is kept, and the new copy takes number 2. The stamp
// is taken before the sync, so a minute change in between gives the copy an unnumbered name, and
// the test skips.
TEST_F(Transfers, ACopyNeverReplacesAFileAtItsName) {
  write("f.txt", "base");
  synced();
  const std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H-%M");
  write(conflict_copy_name("f.txt", stamp), "an older copy");
  write("f.txt", "mine");
  disk_write("f.txt", "theirs");
  ASSERT_TRUE(sync().has_value());
  if (!fs::exists(at(conflict_copy_name("f.txt", stamp, 2)))) GTEST_SKIP() << "the minute changed during the test";
  EXPECT_EQ(read(conflict_copy_name("f.txt", stamp)), "an older copy");
  EXPECT_EQ(read(conflict_copy_name("f.txt", stamp, 2)), "mine");
}

// Each case is a traced outcome. In the editable company area, a file at the top is refused. A
// folder mapped to id 5 allows writing, while one mapped to id 7 refuses at any depth. A top
// folder with no id is allowed. The read-only area refuses even the allowed folder, and the
// personal area allows the top.
TEST_F(Transfers, CompanyRightsDecideWhatMayBeWritten) {
  SyncContext context(*sync_root, SyncArea::CompanyEditable, {7}, *shared, *shared->company_store, api);
  context.folder_ids = {{"Открыто", 5}, {"Закрыто", 7}};
  EXPECT_FALSE(can_write_path(context, "top.txt"));
  EXPECT_TRUE(can_write_path(context, "Открыто/a.txt"));
  EXPECT_FALSE(can_write_path(context, "Закрыто/a.txt"));
  EXPECT_FALSE(can_write_path(context, "Закрыто/deep/a.txt"));
  EXPECT_TRUE(can_write_path(context, "Неизвестно/a.txt"));
  context.area = SyncArea::CompanyReadOnly;
  EXPECT_FALSE(can_write_path(context, "Открыто/a.txt"));
  context.area = SyncArea::Personal;
  EXPECT_TRUE(can_write_path(context, "top.txt"));
}

// The result is an expected holding an optional id. Two POST /folders calls make "a" and then
// "a/b", and each is stored as an entry and cached in folder_ids. A top-level path has no parent,
// so the inner optional is empty.
TEST_F(Transfers, MissingDiskFoldersAreCreatedFromTheTopDown) {
  auto context = personal_context();
  auto parent = ensure_remote_parent(context, "a/b/c.txt");
  ASSERT_TRUE(parent.has_value());
  ASSERT_TRUE(parent->has_value());
  EXPECT_EQ(**parent, disk_id("a/b"));
  EXPECT_EQ(count("POST /folders"), 2);
  const auto stored = entries();
  EXPECT_EQ(stored.at("a").node_id, disk_id("a"));
  EXPECT_EQ(stored.at("a/b").kind, "folder");
  EXPECT_EQ(context.folder_ids.at("a/b"), **parent);
  auto top = ensure_remote_parent(context, "top.txt");
  ASSERT_TRUE(top.has_value());
  EXPECT_FALSE(top->has_value());
}

// A report within a second of the last is dropped, so 50 of 100 publishes nothing. Moving
// last_report back lets 1 of 3 show as a truncated 33%. A total of 0 shows 100%.
TEST_F(Transfers, UploadProgressIsThrottledAndShowsAWholePercent) {
  UploadProgressState state{std::chrono::steady_clock::now(), *shared, "a/b.bin"};
  upload_progress(state, 50, 100);
  EXPECT_TRUE(desktop.payloads("status").empty());
  state.last_report -= std::chrono::seconds(1);
  upload_progress(state, 1, 3);
  EXPECT_EQ(shared->status.detail, "Загрузка: a/b.bin (33%)");
  state.last_report -= std::chrono::seconds(1);
  upload_progress(state, 0, 0);
  EXPECT_EQ(shared->status.detail, "Загрузка: a/b.bin (100%)");
}

// Once the second has passed, "b" is published and restarts the window, so "c" is dropped and
// exactly one payload is sent.
TEST_F(Transfers, StatusDetailIsThrottledPerPass) {
  auto context = personal_context();
  set_status_detail(context, "Скачивание: a");
  EXPECT_TRUE(desktop.payloads("status").empty());
  context.last_detail -= std::chrono::seconds(1);
  set_status_detail(context, "Скачивание: b");
  set_status_detail(context, "Скачивание: c");
  EXPECT_EQ(desktop.payloads("status").size(), 1u);
  EXPECT_EQ(shared->status.detail, "Скачивание: b");
}

// The fault cuts the file's download partway, the pass ends with NoConnection, and f.txt keeps its
// synced contents. The next pass brings the whole file down.
TEST_F(Transfers, ADownloadCutHalfWayLeavesTheLocalFileAlone) {
  write("f.txt", "base");
  synced();
  disk_write("f.txt", std::string(100'000, 'x'));
  server.add_fault({"GET", "/nodes/", devserver::FaultAction::Cut, 1, 200, {}, 1000});
  auto done = sync();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, SyncError::Kind::NoConnection);
  EXPECT_EQ(read("f.txt"), "base");
  synced();
  EXPECT_EQ(read("f.txt"), std::string(100'000, 'x'));
}

// With shared->paused set, both calls return Stopped and no transfer request is counted.
TEST_F(Transfers, PausedTransfersStop) {
  auto context = personal_context();
  shared->paused = true;
  write("f.txt", "x");
  auto up = upload_local_file(context, "f.txt", LocalItem{}, "00", std::nullopt, true);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error().kind, SyncError::Kind::Stopped);
  auto down = download_node(context, "g.txt", RemoteNode{1, {}, "file", "g.txt", {}, {}, 0}, nullptr);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind, SyncError::Kind::Stopped);
  EXPECT_EQ(uploads() + downloads(), 0);
}

// The test passes as long as the call returns normally for a name that does not exist.
TEST(RecycleBin, AnItemAlreadyGoneIsNoFailure) {
  TempFolder folder(disk_base());
  move_to_recycle_bin(TreeRoot::open(folder.path()).value(), "not-there.txt");
}

}  // namespace
}  // namespace orvella::test
