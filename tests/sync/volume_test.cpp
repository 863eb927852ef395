// The sync folder where it meets other file systems: the top of a disk of its own (a second
// disk, a USB disk's root) as the sync folder or mounted inside it, with the folders the
// system keeps there, and bind mounts that show the program's own folders, or the user's
// folders kept elsewhere, inside it. What the system and the program write there never travels
// to the disk, files arrive across every mount, and a folder there that cannot be written, or
// a name the user took there, keeps out only its own files; a disk unplugged from a folder
// inside is waited for, its folder left alone.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "engine/pending.hpp"
#include "engine/status_texts.hpp"
#include "platform/system.hpp"
#include "platform/unique_fd.hpp"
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

// What is mounted where: a disk of its own at the sync folder itself or at a folder inside it, a
// folder kept elsewhere on the sync folder's own file system, bound inside, or a file system whose
// Trash GIO refuses inside (a tmpfs; a btrfs subvolume, on a btrfs disk at the sync folder).
struct MountedTop {
  enum class Kind { Disk, Bound, Tmpfs, Subvolume };
  std::string name;
  std::string place;  // "" for the sync folder itself
  Kind kind;
};

void PrintTo(const MountedTop& top, std::ostream* out) { *out << top.name; }

class VolumeTop : public Volume, public ::testing::WithParamInterface<MountedTop> {
 protected:
  const std::string& place() const { return GetParam().place; }
  std::string prefix() const { return place().empty() ? "" : place() + "/"; }

  // A new volume, held in `name` (an ext4 or btrfs image, or the folder bound), mounted at the
  // place (a subvolume made there), with the folders above it given to the ordinary user; the
  // sync folder is taken as the mount shows it.
  std::expected<Mount, std::string> mount_volume(const std::string& name) {
    using Kind = MountedTop::Kind;
    const Kind kind = GetParam().kind;
    if (kind != Kind::Subvolume) make_dir(place());
    const fs::path held = temp.path() / name;
    if (kind == Kind::Bound) fs::create_directory(held);
    give_to_ordinary_user(temp.path());
    auto mounted = kind == Kind::Bound       ? Mount::bind(held, root / place())
                   : kind == Kind::Tmpfs     ? Mount::tmpfs(root / place())
                   : kind == Kind::Subvolume ? Mount::btrfs(held, root)
                                             : Mount::ext4(held, root / place());
    if (mounted && kind == Kind::Subvolume) {
      if (auto failed = make_subvolume(root / place())) return std::unexpected(*failed);
    }
    if (mounted) sync_root.emplace(TreeRoot::open(root).value());
    return mounted;
  }
  // What the volume holds as it is mounted: the "lost+found" mkfs makes on an ext4 disk.
  Tree as_mounted() const {
    Tree tree;
    if (!place().empty()) tree[place()] = kFolder;
    if (GetParam().kind == MountedTop::Kind::Disk) tree[prefix() + "lost+found"] = kFolder;
    return tree;
  }
  // Two cycles as the ordinary user, the request counts cleared after the first; false when
  // this thread cannot become that user.
  bool two_cycles_as_ordinary_user() {
    return as_ordinary_user([&] {
      auto first = sync();
      ASSERT_TRUE(first.has_value()) << first.error().text;
      server.reset_counts();
      auto second = sync();
      ASSERT_TRUE(second.has_value()) << second.error().text;
    });
  }
  std::set<std::string> recorded() const {
    std::set<std::string> paths;
    for (const auto& [path, entry] : entries()) paths.insert(path);
    return paths;
  }
};

// lost+found (root's, which the user cannot read) made every cycle fail, and files that sync
// moved to the Trash went to the disk's own Trash inside the sync folder and came back up. A
// file in a folder bound from the home's own file system cannot be moved into the home Trash
// across the mount, and GIO refuses the Trash of a tmpfs or a btrfs subvolume: it stayed, and
// came back up as new.
TEST_P(VolumeTop, ItsOwnFoldersTakeNoPartAndWhatTheDiskDeletesStaysDeleted) {
  const std::string& place = this->place();
  const std::string prefix = this->prefix();
  const OrdinaryUsersHome home;  // the home Trash is the user's, as on a desktop
  auto mounted = mount_volume("volume");
  if (!mounted) GTEST_SKIP() << mounted.error();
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
    EXPECT_TRUE(fs::exists(volume_trash / "info" / "a.txt.trashinfo"));
    auto after = sync();  // the Trash stays on the computer
    ASSERT_TRUE(after.has_value()) << after.error().text;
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

// Disk files under the names of a volume's own folders (earlier versions sent a volume's
// ".Trash-0" up): where the folder on the computer is a volume's top they stay on the disk
// only. Nothing is written into the volume's folders and nothing reads as deleted on the
// computer, so nothing invites their deletion on the disk. Deeper down the same names are the
// user's own folders.
const Tree kVolumeNamesOnDisk = {{".Trash-0/files/old.txt", "trashed"},
                                 {".Trash-0/info/old.txt.trashinfo", "[Trash Info]"},
                                 {"lost+found/#12", "found"}};

TEST_P(VolumeTop, DiskFilesUnderItsOwnFolderNamesStayOnTheDisk) {
  const std::string prefix = this->prefix();
  auto mounted = mount_volume("volume");
  if (!mounted) GTEST_SKIP() << mounted.error();
  for (const auto& [path, contents] : kVolumeNamesOnDisk) {
    disk_write(prefix + path, contents);
    disk_write(prefix + "sub/" + path, contents);
  }
  const Tree on_disk = disk_tree();

  if (!two_cycles_as_ordinary_user()) GTEST_SKIP() << "this thread cannot become an ordinary user";
  EXPECT_EQ(disk_tree(), on_disk);
  Tree brought_down;
  if (!place().empty()) brought_down[place()] = kFolder;
  for (const auto& [path, node] : on_disk) {
    if (path.starts_with(prefix + "sub")) brought_down[path] = node;
  }
  Tree on_computer = as_mounted();
  on_computer.insert(brought_down.begin(), brought_down.end());
  EXPECT_EQ(local_tree(), on_computer);
  std::set<std::string> expected_recorded;
  for (const auto& [path, node] : brought_down) expected_recorded.insert(path);
  EXPECT_EQ(recorded(), expected_recorded);
  EXPECT_TRUE(collect_pending(*shared).empty());
  EXPECT_EQ(uploads() + downloads() + count("POST /folders"), 0);
}

// The same files synchronised while the folder was an ordinary one, recorded as synchronised
// or already as deleted on the computer (as the version that brought them down left them):
// once a volume is mounted there, their entries go without a trace in the pending list.
TEST_P(VolumeTop, EntriesUnderItsOwnFolderNamesGoOnceAFolderBecomesItsTop) {
  const std::string prefix = this->prefix();
  for (const auto& [path, contents] : kVolumeNamesOnDisk) disk_write(prefix + path, contents);
  const Tree on_disk = disk_tree();
  for (const bool listed_as_deleted : {false, true}) {
    sync_root.emplace(TreeRoot::open(root).value());  // the folder itself, no volume mounted
    synced();
    ASSERT_EQ(entries().size(), on_disk.size()) << listed_as_deleted;
    if (listed_as_deleted) {
      for (const std::string name : {".Trash-0", "lost+found"}) mark_entry(*shared->store, prefix + name, true, false);
    }
    auto mounted = mount_volume("volume-" + std::to_string(listed_as_deleted));
    if (!mounted) GTEST_SKIP() << mounted.error();

    if (!two_cycles_as_ordinary_user()) GTEST_SKIP() << "this thread cannot become an ordinary user";
    EXPECT_EQ(disk_tree(), on_disk) << listed_as_deleted;
    EXPECT_EQ(local_tree(), as_mounted()) << listed_as_deleted;
    EXPECT_EQ(recorded(), place().empty() ? std::set<std::string>() : std::set<std::string>{place()})
        << listed_as_deleted;
    EXPECT_TRUE(collect_pending(*shared).empty()) << listed_as_deleted;
    EXPECT_EQ(uploads() + downloads() + count("POST /folders"), 0) << listed_as_deleted;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, VolumeTop,
                         ::testing::Values(MountedTop{"SyncFolder", "", MountedTop::Kind::Disk},
                                           MountedTop{"FolderInside", "Диск 2", MountedTop::Kind::Disk},
                                           MountedTop{"BoundFolderInside", "Из другого места", MountedTop::Kind::Bound},
                                           MountedTop{"TmpfsInside", "Память", MountedTop::Kind::Tmpfs},
                                           MountedTop{"BtrfsSubvolumeInside", "Том", MountedTop::Kind::Subvolume}),
                         [](const auto& top) { return top.param.name; });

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

// A folder kept elsewhere on the same file system, shown inside by a bind mount: the device
// numbers are alike, but no rename crosses from one mount to another.
TEST_F(Volume, ABindMountOfTheSameFileSystemSyncsOnBothSidesOfIt) {
  const fs::path elsewhere = temp.path() / "Elsewhere";
  fs::create_directories(elsewhere);
  make_dir("bound");
  auto bound = Mount::bind(elsewhere, at("bound"));
  if (!bound) GTEST_SKIP() << bound.error();
  write("up.txt", "up");
  write("bound/up.txt", "bound up");
  disk_write("down.txt", "down");
  disk_write("bound/down.txt", "bound down");
  synced();
  disk_write("bound/down.txt", "a newer version");
  synced();

  const Tree expected{{"up.txt", "up"},       {"down.txt", "down"},           {"bound", kFolder},
                      {"bound/up.txt", "bound up"}, {"bound/down.txt", "a newer version"}};
  EXPECT_EQ(local_tree(), expected);
  EXPECT_EQ(disk_tree(), expected);
  EXPECT_EQ(tree_of(elsewhere), (Tree{{"up.txt", "bound up"}, {"down.txt", "a newer version"}}));
  EXPECT_TRUE(fs::is_empty(temp.path() / "part-files")) << "a record outlived its part file";
}

// exFAT through its FUSE driver inside the sync folder, as a USB stick, a cloud mount or sshfs
// may be: it has neither hard links nor a rename that refuses to replace, and every move to a
// name nothing held failed as "нет доступа", so that no new file from the disk ever arrived.
// New files arrive, a folder renamed on the disk is renamed there, a file changed on both sides
// keeps the computer's version as a conflict copy, nothing is left behind, and the next cycle
// has nothing to do.
TEST_F(Volume, AFuseFolderWithoutHardLinksTakesNewNames) {
  make_dir("Флешка");
  give_to_ordinary_user(temp.path());
  auto mounted = Mount::exfat(temp.path() / "stick.img", at("Флешка"), kOrdinaryUser, kOrdinaryGroup);
  if (!mounted) GTEST_SKIP() << mounted.error();
  write("Флешка/mine.txt", "mine");
  disk_write("Флешка/Папка/inner.txt", "inner");

  const bool ran = as_ordinary_user([&] {
    auto first = sync();
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ(skipped, std::vector<SkippedItem>());
    EXPECT_EQ(read("Флешка/Папка/inner.txt"), "inner");

    disk_write("Флешка/new.txt", "new");
    ASSERT_TRUE(server.rename_node(disk_id("Флешка/Папка"), "Папка 2").has_value());
    write("Флешка/mine.txt", "mine, edited");
    disk_write("Флешка/mine.txt", "theirs");
    auto second = sync();
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(skipped, std::vector<SkippedItem>());

    server.reset_counts();
    auto third = sync();
    ASSERT_TRUE(third.has_value()) << third.error().text;
    EXPECT_EQ(skipped, std::vector<SkippedItem>());
  });
  if (!ran) GTEST_SKIP() << "this thread cannot become an ordinary user";
  EXPECT_EQ(uploads() + downloads() + node_moves(), 0);
  const Tree expected{{"Флешка", kFolder},
                      {"Флешка/mine.txt", "theirs"},
                      {"Флешка/mine (конфликт, ПК …).txt", "mine, edited"},
                      {"Флешка/new.txt", "new"},
                      {"Флешка/Папка 2", kFolder},
                      {"Флешка/Папка 2/inner.txt", "inner"}};
  EXPECT_EQ(local_tree(), expected);
  EXPECT_EQ(disk_tree(), expected);
  EXPECT_TRUE(fs::is_empty(temp.path() / "part-files")) << "a record outlived its part file";
}

// A folder no file can be written into, on a file system mounted inside: an immutable folder
// on a disk of its own, or a read-only bind mount.
class UnwritableFolderInside : public Volume, public ::testing::WithParamInterface<std::string> {
 protected:
  // The folder, mounted and locked; the reason where the system gives no such folder.
  std::expected<std::pair<std::string, Mount>, std::string> locked_folder() {
    if (GetParam() == "ReadOnlyMount") {
      fs::create_directories(temp.path() / "Shelf");
      make_dir("Полка");
      give_to_ordinary_user(temp.path());
      auto mounted = Mount::bind(temp.path() / "Shelf", at("Полка"), Mount::Access::ReadOnly);
      if (!mounted) return std::unexpected(mounted.error());
      return std::pair{std::string("Полка"), std::move(*mounted)};
    }
    make_dir("Диск 2");
    give_to_ordinary_user(temp.path());
    auto mounted = Mount::ext4(temp.path() / "volume.img", at("Диск 2"));
    if (!mounted) return std::unexpected(mounted.error());
    const std::string folder = "Диск 2/locked";
    make_dir(folder);
    give_to_ordinary_user(at(folder));
    const UniqueFd fd(::open(at(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return std::unexpected(std::strerror(errno));
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
      return std::unexpected(std::string("no immutable folder: ") + std::strerror(errno));
    }
    return std::pair{folder, std::move(*mounted)};
  }
};

// It is skipped as the same folder on the sync folder's own file system is, and the pass goes on.
TEST_P(UnwritableFolderInside, LeavesOutOnlyItsFiles) {
  auto locked = locked_folder();
  if (!locked) GTEST_SKIP() << locked.error();
  const std::string file = locked->first + "/a.txt";
  disk_write(file, "a");
  disk_write("c.txt", "c");

  const bool ran = as_ordinary_user([&] {
    auto first = sync();
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ(skipped, (std::vector<SkippedItem>{{file, std::string(kSkipNoAccess)}}));
    EXPECT_EQ(read("c.txt"), "c");
    disk_write("d.txt", "d");
    auto second = sync();
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(read("d.txt"), "d");
  });
  if (!ran) GTEST_SKIP() << "this thread cannot become an ordinary user";
  EXPECT_FALSE(fs::exists(at(file)));
  EXPECT_EQ(tree_of(at(locked->first)), Tree());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableFolderInside, ::testing::Values("ImmutableOnADisk", "ReadOnlyMount"),
                         [](const auto& kind) { return kind.param; });

// A download onto a disk mounted inside writes its part file beside its target: what the user
// keeps at that name is left as it is, and the file arrives all the same.
class PartFileNameTaken : public Volume, public ::testing::WithParamInterface<std::string> {};

TEST_P(PartFileNameTaken, LeavesWhatStandsThereAlone) {
  make_dir("Диск 2");
  auto mounted = Mount::ext4(temp.path() / "volume.img", at("Диск 2"));
  if (!mounted) GTEST_SKIP() << mounted.error();
  const std::int64_t id = disk_write("Диск 2/a.txt", "from the disk");
  const std::string part = "Диск 2/.orvella-" + std::to_string(id) + "-" +
                           std::to_string(server.node(id)->version_id.value()) + ".part.tmp";
  if (GetParam() == "AFile") {
    write(part, "the user's");
  } else {
    write(part + "/inside.txt", "the user's");
  }

  synced();
  EXPECT_EQ(read("Диск 2/a.txt"), "from the disk");
  if (GetParam() == "AFile") {
    EXPECT_EQ(read(part), "the user's");
  } else {
    EXPECT_EQ(read(part + "/inside.txt"), "the user's");
  }
  synced();
  EXPECT_EQ(disk_tree(), (Tree{{"Диск 2", kFolder}, {"Диск 2/a.txt", "from the disk"}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PartFileNameTaken, ::testing::Values("AFile", "AFolder"),
                         [](const auto& kind) { return kind.param; });

// A disk mounted at a folder inside and then unplugged left the bare folder of the file system
// above in its place: every file of the disk read as deleted on the computer, and the files the
// disk gained meanwhile were downloaded onto the bare folder, to be hidden by the next mount.
TEST_F(Volume, AnUnpluggedDiskIsLeftAloneUntilItComesBackOrTheFolderIsUsed) {
  const std::string disk = "Диск2";
  make_dir(disk);
  const fs::path image = temp.path() / "disk.img";
  auto first_mount = Mount::ext4(image, at(disk));
  if (!first_mount) GTEST_SKIP() << first_mount.error();
  std::optional<Mount> plugged(std::move(*first_mount));
  write(disk + "/a.txt", "a");
  write(disk + "/sub/b.txt", "b");
  write("top.txt", "top");
  disk_write(disk + "/c.txt", "c");
  synced();
  synced();
  // The entries of the disk's folder, which nothing may change while the disk is away.
  const auto disk_entries = [&] {
    auto found = entries();
    std::erase_if(found, [&](const auto& entry) { return !entry.first.starts_with(disk); });
    return found;
  };
  const auto synced_entries = disk_entries();
  ASSERT_EQ(disk_tree(), (Tree{{disk, kFolder},
                               {disk + "/a.txt", "a"},
                               {disk + "/c.txt", "c"},
                               {disk + "/sub", kFolder},
                               {disk + "/sub/b.txt", "b"},
                               {"top.txt", "top"}}));
  EXPECT_TRUE(unplugged.empty());

  plugged.reset();
  ASSERT_TRUE(fs::is_empty(at(disk)));
  disk_write(disk + "/added.txt", "added meanwhile");
  disk_write(disk + "/a.txt", "changed meanwhile");
  disk_write(disk + "/sub/new/d.txt", "d");
  ASSERT_TRUE(server.delete_node(disk_id(disk + "/sub/b.txt")).has_value());
  write("top.txt", "the rest syncs on");
  synced();
  synced();
  EXPECT_TRUE(fs::is_empty(at(disk))) << "something was written onto the bare folder";
  EXPECT_TRUE(collect_pending(*shared).empty());
  EXPECT_EQ(unplugged, std::vector<std::string>{disk});
  EXPECT_EQ(disk_entries(), synced_entries);
  EXPECT_EQ(downloads() + uploads() + count("POST /folders"), 0);
  EXPECT_EQ(server.contents(disk_id("top.txt")), "the rest syncs on");

  auto second_mount = Mount::again(image, at(disk));
  ASSERT_TRUE(second_mount.has_value()) << second_mount.error();
  plugged.emplace(std::move(*second_mount));
  synced();
  synced();
  EXPECT_TRUE(unplugged.empty());
  EXPECT_EQ(read(disk + "/added.txt"), "added meanwhile");
  EXPECT_EQ(read(disk + "/a.txt"), "changed meanwhile");
  EXPECT_EQ(read(disk + "/sub/new/d.txt"), "d");
  EXPECT_FALSE(fs::exists(at(disk + "/sub/b.txt"))) << "the file deleted on the disk meanwhile stayed";
  EXPECT_FALSE(server.node_at(personal(), disk + "/sub/b.txt").has_value()) << "the file deleted on the disk came back";
  EXPECT_TRUE(collect_pending(*shared).empty());
  EXPECT_EQ(downloads() + uploads() + count("POST /folders"), 0);

  // Unplugged again, the bare folder takes a file of the user's: it is an ordinary folder, whose
  // file goes up, and the disk's files there read as deleted on the computer, kept on the disk.
  plugged.reset();
  write(disk + "/mine.txt", "mine");
  synced();
  EXPECT_TRUE(unplugged.empty());
  EXPECT_EQ(server.contents(disk_id(disk + "/mine.txt")), "mine");
  const auto pending = collect_pending(*shared);
  EXPECT_NE(std::ranges::find(pending, PendingItem{disk + "/added.txt", "file"}), pending.end());
  EXPECT_EQ(disk_tree().at(disk + "/a.txt"), "changed meanwhile");
  EXPECT_EQ(tree_of(at(disk)), (Tree{{"mine.txt", "mine"}}));
}

}  // namespace
}  // namespace orvella::test
