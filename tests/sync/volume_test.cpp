// The sync folder where it meets other file systems: the top of a disk of its own (a second
// disk, a USB disk's root) as the sync folder or mounted inside it, with the folders the
// system keeps there, and bind mounts that show the program's own folders inside it. What the
// system and the program write there never travels to the disk.
#include <fstream>

#include "engine/pending.hpp"
#include "platform/system.hpp"
#include "support/private_mounts.hpp"
#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

class Volume : public SyncScenario {
 protected:
  void SetUp() override {
    if (const auto reason = mounts_unavailable()) GTEST_SKIP() << *reason;
    SyncScenario::SetUp();
  }
  static void put(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << contents;
  }
};

// Where the disk is mounted: the sync folder itself, or a folder inside it.
class VolumeTop : public Volume, public ::testing::WithParamInterface<std::string> {};

// lost+found (root's, which the user cannot read) made every cycle fail, and files that sync
// moved to the Trash went to the disk's own Trash inside the sync folder and came back up.
TEST_P(VolumeTop, ItsOwnFoldersTakeNoPartAndWhatTheDiskDeletesStaysDeleted) {
  const std::string& place = GetParam();
  const std::string prefix = place.empty() ? "" : place + "/";
  make_dir(place);
  give_to_ordinary_user(temp.path());
  auto mounted = Mount::ext4(temp.path() / "volume.img", root / place);
  if (!mounted) GTEST_SKIP() << mounted.error();
  sync_root.emplace(TreeRoot::open(root).value());  // the folder as the mount shows it
  const fs::path volume_trash = root / place / (".Trash-" + std::to_string(kOrdinaryUser));

  const bool ran = as_ordinary_user([&] {
    write(prefix + "a.txt", "mine");
    auto first = sync();
    ASSERT_TRUE(first.has_value()) << first.error().text;
    disk_write(prefix + "b.txt", "theirs");
    auto second = sync();
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(read(prefix + "b.txt"), "theirs");

    ASSERT_TRUE(server.delete_node(disk_id(prefix + "a.txt")).has_value());
    ASSERT_TRUE(sync().has_value());
    EXPECT_FALSE(fs::exists(at(prefix + "a.txt")));
    EXPECT_TRUE(fs::exists(volume_trash / "files" / "a.txt")) << "the file went to another Trash";
    // Another user's Trash on the same disk cannot be read either.
    fs::create_directory(root / place / ".Trash-1000");
    fs::permissions(root / place / ".Trash-1000", fs::perms::none);
    server.reset_counts();
    auto idle = sync();
    ASSERT_TRUE(idle.has_value()) << idle.error().text;
  });
  if (!ran) GTEST_SKIP() << "this thread cannot become an ordinary user";

  Tree expected{{prefix + "b.txt", "theirs"}};
  if (!place.empty()) expected[place] = kFolder;
  EXPECT_EQ(disk_tree(), expected);
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(count("POST /folders"), 0);
  EXPECT_EQ(downloads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, VolumeTop, ::testing::Values("", "Диск 2"),
                         [](const auto& place) { return place.param.empty() ? "SyncFolder" : "FolderInside"; });

// A folder shown inside the sync folder by a bind mount that is, or holds, the program's data
// folder or the Trash: their files would go up while they change.
TEST_F(Volume, TheDataFolderAndTheTrashShownInsideAreNeverEntered) {
  const fs::path data = app_data_dir().value();
  const fs::path trash = trash_dir().value();
  put(data / "state.db", "state");
  put(data / "state.db-wal", "log");
  put(trash / "files" / "old.txt", "trashed");
  put(trash / "info" / "old.txt.trashinfo", "[Trash Info]");
  put(data.parent_path() / "other" / "kept.txt", "kept");
  make_dir("Данные");
  make_dir("Общее");
  auto data_shown = Mount::bind(data, at("Данные"));
  if (!data_shown) GTEST_SKIP() << data_shown.error();
  auto share_shown = Mount::bind(data.parent_path(), at("Общее"));
  ASSERT_TRUE(share_shown.has_value()) << share_shown.error();
  write("a.txt", "a");

  synced();
  synced();
  EXPECT_EQ(disk_tree(), (Tree{{"a.txt", "a"}, {"Общее", kFolder}, {"Общее/other", kFolder},
                               {"Общее/other/kept.txt", "kept"}}));
  EXPECT_TRUE(collect_pending(*shared).empty());
}

}  // namespace
}  // namespace orvella::test
