// Scenarios of changes made while a pass runs: an edit saved on the computer before the pass
// downloads over it, and the sync folder changed under a running cycle.
#include "app/sync_commands.hpp"
#include "engine/pending.hpp"
#include "engine/status_texts.hpp"
#include "store/store.hpp"
#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

using DuringAPass = SyncScenario;

// The pass decided on what it saw; a file saved at the path since then, whether over the file it
// saw or where it saw none, is never replaced: the next pass keeps it as a conflict copy.
TEST_F(DuringAPass, AFileSavedBeforeADownloadReplacesItIsKept) {
  write("f.txt", "base");
  synced();
  struct Case {
    std::string path;
    std::function<void()> disk_change;
  };
  const Case cases[] = {
      {"f.txt", [&] { disk_write("f.txt", "disk v2"); }},    // the pass saw the old file
      {"new.txt", [&] { disk_write("new.txt", "disk v2"); }},  // the pass saw nothing there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    c.disk_change();
    auto done = sync_acting_on("Скачивание: " + c.path, [&] { write(c.path, "saved meanwhile"); });
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(read(c.path), "saved meanwhile");
    EXPECT_EQ(tree_of(root / ".orvella" / "tmp"), Tree{});

    synced();
    const std::string copy = c.path.substr(0, c.path.find('.')) + " (конфликт, ПК …).txt";
    EXPECT_EQ(local_tree().at(c.path), "disk v2");
    EXPECT_EQ(local_tree().at(copy), "saved meanwhile");
    EXPECT_EQ(disk_tree(), local_tree());
  }
}

// A cycle holds a fence on each store (as the sync worker does) so that set_folder's reset voids
// what the cycle would still write for the old folder: the pass stops, leaves no entry behind,
// and the first pass in the new folder downloads everything, with nothing pending.
TEST_F(DuringAPass, AFolderChangedUnderAPassLeavesNothingForTheNextPass) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) disk_write(name, name);
  set_config(*shared->store, "folder", root.string());
  const fs::path other = temp.path() / "other";
  {
    const SyncFence personal(*shared->store);
    const SyncFence company(*shared->company_store);
    auto done = sync_acting_on("Скачивание: a.txt", [&] { ASSERT_TRUE(set_folder(*shared, other.string())); });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, SyncError::Kind::Stopped);
  }
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(fs::exists(at("b.txt")));

  root = other;
  synced();
  EXPECT_EQ(local_tree(), (Tree{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.txt", "c.txt"}}));
  EXPECT_TRUE(collect_pending(*shared).empty());
  EXPECT_EQ(entries().size(), 3u);
}

// Folders the user removes in the middle of a pass are made again by the next download that
// needs them; only the file headed for the removed folder at that moment waits, named.
TEST_F(DuringAPass, FoldersRemovedUnderThePassAreMadeAgainByTheNextDownload) {
  disk_write("a.txt", "a");
  disk_write("sub/1.txt", "one");
  disk_write("sub/2.txt", "two");
  // a.txt outlasts the progress throttle, so that the download after it shows its text.
  server.add_fault({.method = "GET",
                    .path_prefix = "/nodes/" + std::to_string(disk_id("a.txt")) + "/download",
                    .action = devserver::FaultAction::Delay,
                    .delay = std::chrono::milliseconds(300)});
  auto done = sync_acting_on("Скачивание: sub/1.txt", [&] {
    remove(".orvella");
    remove("sub");
  });
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_EQ(skipped, (std::vector<SkippedItem>{{"sub/1.txt", std::string(kSkipGone)}}));
  EXPECT_EQ(read("a.txt"), "a");
  EXPECT_EQ(read("sub/2.txt"), "two");

  synced();
  EXPECT_EQ(local_tree(), disk_tree());
}

// A folder the user moves out of the sync folder in the middle of a pass receives none of the
// pass's later downloads: they go where the folder was, inside the sync folder.
TEST_F(DuringAPass, AFolderMovedOutOfTheSyncFolderReceivesNoLaterDownload) {
  for (const char* name : {"sub/1.txt", "sub/2.txt", "sub/3.txt"}) disk_write(name, name);
  const fs::path outside = temp.path() / "moved out";
  // sub/1.txt outlasts the progress throttle, so that the download after it shows its text.
  server.add_fault({.method = "GET",
                    .path_prefix = "/nodes/" + std::to_string(disk_id("sub/1.txt")) + "/download",
                    .action = devserver::FaultAction::Delay,
                    .delay = std::chrono::milliseconds(300)});
  auto done = sync_acting_on("Скачивание: sub/2.txt", [&] { fs::rename(at("sub"), outside); });
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_FALSE(fs::exists(outside / "3.txt"));
  EXPECT_EQ(read("sub/3.txt"), "sub/3.txt");
}

}  // namespace
}  // namespace orvella::test
