// Backup sources where they meet other file systems: the top of a disk of its own as a
// source, with the folders the system keeps there, bind mounts that show the program's own
// folders inside a source, and a source's folder bound elsewhere, with the Trash made at its
// top. None of these is copied.
#include <unistd.h>

#include <fstream>
#include <vector>

#include "backup/backup_harness.hpp"
#include "platform/system.hpp"
#include "platform/trash.hpp"
#include "support/private_mounts.hpp"

namespace orvella::test {
namespace {

using Disk = std::map<std::string, std::string>;

class VolumeSource : public BackupScenario {
 protected:
  void SetUp() override {
    if (const auto reason = mounts_unavailable()) GTEST_SKIP() << *reason;
    BackupScenario::SetUp();
  }
};

// lost+found (root's, which the user cannot read) ended every run in error; the disk's Trash
// holds what was deleted, not what the user keeps.
TEST_F(VolumeSource, TheTopOfADiskIsCopiedWithoutTheFoldersTheSystemKeepsThere) {
  give_to_ordinary_user(temp.path());
  auto mounted = Mount::ext4(temp.path() / "volume.img", docs);
  if (!mounted) GTEST_SKIP() << mounted.error();
  const std::int64_t id = add(docs);

  const bool ran = as_ordinary_user([&] {
    write("a.txt", "mine");
    write(".Trash-" + std::to_string(kOrdinaryUser) + "/files/old.txt", "deleted");
    write(".Trash-" + std::to_string(kOrdinaryUser) + "/info/old.txt.trashinfo", "[Trash Info]");
    write(".Trash/" + std::to_string(kOrdinaryUser) + "/files/older.txt", "deleted too");
    write("inner/lost+found/kept.txt", "a folder of the user's, below the top");
    run(id);
  });
  if (!ran) GTEST_SKIP() << "this thread cannot become an ordinary user";

  const BackupSource row = source(id);
  EXPECT_EQ(row.state, "ok") << row.message;
  EXPECT_EQ(disk("Docs"), (Disk{{"a.txt", "mine"},
                                {"inner", "<folder>"},
                                {"inner/lost+found", "<folder>"},
                                {"inner/lost+found/kept.txt", "a folder of the user's, below the top"}}));
}

// A folder shown inside a source by a bind mount that is, or holds, the program's data folder
// or the Trash is not copied: the databases change while they are read, and the Trash holds
// what the user deleted.
TEST_F(VolumeSource, TheDataFolderAndTheTrashShownInsideAreNotCopied) {
  const fs::path data = app_data_dir().value();
  const fs::path trash = trash_dir().value();
  write_at(data / "state.db", "state");
  write_at(trash / "files" / "old.txt", "trashed");
  write_at(data.parent_path() / "other" / "kept.txt", "kept");
  fs::create_directories(docs / "Данные");
  fs::create_directories(docs / "Общее");
  auto data_shown = Mount::bind(data, docs / "Данные");
  if (!data_shown) GTEST_SKIP() << data_shown.error();
  auto share_shown = Mount::bind(data.parent_path(), docs / "Общее");
  ASSERT_TRUE(share_shown.has_value()) << share_shown.error();
  write("a.txt", "a");

  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  EXPECT_EQ(source(id).state, "ok") << source(id).message;
  EXPECT_EQ(disk("Docs"), (Disk{{"a.txt", "a"}, {"Общее", "<folder>"}, {"Общее/other", "<folder>"},
                                {"Общее/other/kept.txt", "kept"}}));
}

// A source's folder bound into another place (~/Documents shown at ~/Sync/Documents), or a
// folder inside it: a file deleted through that mount goes to the user's Trash at its top, and
// was copied with its record of where it came from. A folder of that name elsewhere, at the top
// of no mount, is the user's own and is copied.
TEST_F(VolumeSource, TheTrashOfAFolderBoundElsewhereIsNotCopied) {
  const std::string user_trash = ".Trash-" + std::to_string(::geteuid());
  std::vector<Mount> mounts;
  for (const std::string bound : {"", "Мои документы"}) {
    const fs::path shown = temp.path() / "Sync" / (bound.empty() ? "Документы" : bound);
    fs::create_directories(shown);
    fs::create_directories(docs / bound);
    auto mounted = Mount::bind(docs / bound, shown);
    if (!mounted) GTEST_SKIP() << mounted.error();
    mounts.push_back(std::move(*mounted));
    write_at(shown / "deleted.txt", "deleted");
    ASSERT_TRUE(move_to_trash(shown / "deleted.txt"));
    ASSERT_TRUE(fs::exists(docs / bound / user_trash / "files" / "deleted.txt")) << bound;
  }
  write("a.txt", "mine");
  write("Мои документы/b.txt", "mine too");
  write("inner/.Trash-1000/files/kept.txt", "the user's");

  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  EXPECT_EQ(source(id).state, "ok") << source(id).message;
  EXPECT_EQ(disk("Docs"), (Disk{{"a.txt", "mine"},
                                {"Мои документы", "<folder>"},
                                {"Мои документы/b.txt", "mine too"},
                                {"inner", "<folder>"},
                                {"inner/.Trash-1000", "<folder>"},
                                {"inner/.Trash-1000/files", "<folder>"},
                                {"inner/.Trash-1000/files/kept.txt", "the user's"}}));
}

}  // namespace
}  // namespace orvella::test
