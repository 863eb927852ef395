#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "support/private_mounts.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// HOME and XDG_DATA_HOME point at a fresh folder for the whole binary (isolated_home.cpp), so the
// Trash is $XDG_DATA_HOME/Trash and the data lies on its file system.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::path(std::getenv("HOME")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(data_);
  }
  static fs::path trashed(const std::string& name) {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files" / name;
  }
  fs::path data_;
};

TEST_F(TrashTest, MovesAFileToTheTrash) {
  std::ofstream(data_ / "Отчёт.docx") << "content";
  ASSERT_TRUE(move_to_trash(data_ / "Отчёт.docx"));
  EXPECT_FALSE(fs::exists(data_ / "Отчёт.docx"));
  std::ifstream in(trashed("Отчёт.docx"));
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "content");
}

TEST_F(TrashTest, MovesAFolderWithItsContents) {
  fs::create_directories(data_ / "folder" / "inner");
  std::ofstream(data_ / "folder" / "inner" / "a.txt") << "a";
  ASSERT_TRUE(move_to_trash(data_ / "folder"));
  EXPECT_FALSE(fs::exists(data_ / "folder"));
  EXPECT_TRUE(fs::exists(trashed("folder") / "inner" / "a.txt"));
}

TEST_F(TrashTest, AMissingItemFails) { EXPECT_FALSE(move_to_trash(data_ / "gone.txt")); }

// A volume on which GIO's Trash is out of reach: a folder kept elsewhere and bound into another
// folder of the same file system (no move reaches the Trash of that file system from it), and
// file systems whose Trash GIO refuses (a tmpfs, a btrfs subvolume). Its files go to the user's
// Trash at its top.
enum class Volume { BoundFolder, BoundFolderOnADisk, Tmpfs, BtrfsSubvolume };

class TrashAtAVolumeTop : public TrashTest, public ::testing::WithParamInterface<Volume> {
 protected:
  void SetUp() override {
    if (const auto reason = test::mounts_unavailable()) GTEST_SKIP() << *reason;
    TrashTest::SetUp();
  }
  // The top of a new volume of the kind, inside the test's folder; the reason where the system
  // gives none.
  std::expected<fs::path, std::string> volume_top() {
    for (const char* folder : {"disk", "memory", "btrfs"}) fs::create_directories(data_ / folder);
    switch (GetParam()) {
      case Volume::BoundFolder: return bound_folder(data_);
      case Volume::BoundFolderOnADisk: {
        if (auto failed = mount(test::Mount::ext4(data_ / "disk.img", data_ / "disk"))) return std::unexpected(*failed);
        return bound_folder(data_ / "disk");
      }
      case Volume::Tmpfs: {
        if (auto failed = mount(test::Mount::tmpfs(data_ / "memory"))) return std::unexpected(*failed);
        return data_ / "memory";
      }
      case Volume::BtrfsSubvolume: {
        if (auto failed = mount(test::Mount::btrfs(data_ / "btrfs.img", data_ / "btrfs"))) {
          return std::unexpected(*failed);
        }
        if (auto failed = test::make_subvolume(data_ / "btrfs" / "volume")) return std::unexpected(*failed);
        return data_ / "btrfs" / "volume";
      }
    }
    return std::unexpected("no such volume");
  }
  // Whether `text` is a local time as "YYYY-MM-DDThh:mm:ss" and an end of line.
  static bool local_time_stamp(std::string_view text) {
    constexpr std::string_view kForm = "0000-00-00T00:00:00\n";
    return text.size() == kForm.size() && std::ranges::equal(text, kForm, [](char c, char form) {
             return form == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == form;
           });
  }
  static std::string user_trash() { return ".Trash-" + std::to_string(::geteuid()); }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // A folder bound from elsewhere on `base` into it.
  std::expected<fs::path, std::string> bound_folder(const fs::path& base) {
    fs::create_directories(base / "Elsewhere");
    fs::create_directories(base / "bound");
    if (auto failed = mount(test::Mount::bind(base / "Elsewhere", base / "bound"))) return std::unexpected(*failed);
    return base / "bound";
  }
  // Keeps the mount for the test's length; its failure text.
  std::optional<std::string> mount(std::expected<test::Mount, std::string> mounted) {
    if (!mounted) return mounted.error();
    mounts_.push_back(std::move(*mounted));
    return std::nullopt;
  }
  std::vector<test::Mount> mounts_;
};

TEST_P(TrashAtAVolumeTop, GoesToTheUsersTrashThere) {
  const auto top = volume_top();
  if (!top) GTEST_SKIP() << top.error();
  const fs::path file = *top / "sub" / "Отчёт за май.txt";
  fs::create_directories(file.parent_path());
  for (const std::string contents : {"first", "second"}) {
    std::ofstream(file) << contents;
    ASSERT_TRUE(move_to_trash(file));
    EXPECT_FALSE(fs::exists(file));
  }

  const fs::path trash = *top / user_trash();
  EXPECT_EQ(fs::symlink_status(trash).permissions(), fs::perms::owner_all);
  EXPECT_EQ(read(trash / "files" / "Отчёт за май.txt"), "first");
  EXPECT_EQ(read(trash / "files" / "Отчёт за май.txt.2"), "second");
  const std::string path =
      (*top / "sub").string() + "/%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20%D0%BC%D0%B0%D0%B9.txt";
  for (const std::string name : {"Отчёт за май.txt", "Отчёт за май.txt.2"}) {
    const std::string info = read(trash / "info" / (name + ".trashinfo"));
    const std::string start = "[Trash Info]\nPath=" + path + "\nDeletionDate=";
    ASSERT_TRUE(info.starts_with(start)) << info;
    EXPECT_TRUE(local_time_stamp(info.substr(start.size()))) << info;
  }
  EXPECT_FALSE(fs::exists(trashed("Отчёт за май.txt")));
}

// What stands at the user's Trash folder there is used only when it is a folder of the user's:
// not a link, even to such a folder, nor a file, nor another user's folder (which the test,
// running as root, could write into). The file then stays where it is.
TEST_P(TrashAtAVolumeTop, TakesNothingButAFolderOfTheUsersAsItsTrash) {
  const auto top = volume_top();
  if (!top) GTEST_SKIP() << top.error();
  const fs::path file = *top / "a.txt";
  const fs::path trash = *top / user_trash();
  const fs::path aside = data_ / "aside";
  fs::create_directory(aside);
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a link to a folder of the user's", [&] { fs::create_directory_symlink(aside, trash); }},
      {"a file", [&] { std::ofstream(trash) << "kept"; }},
      {"another user's folder",
       [&] {
         fs::create_directory(trash);
         ASSERT_EQ(::lchown(trash.c_str(), test::kOrdinaryUser, test::kOrdinaryGroup), 0);
       }},
  };
  for (const auto& [name, plant] : cases) {
    plant();
    std::ofstream(file) << "a";
    EXPECT_FALSE(move_to_trash(file)) << name;
    EXPECT_EQ(read(file), "a") << name;
    EXPECT_TRUE(fs::is_empty(aside)) << name;
    if (fs::is_directory(fs::symlink_status(trash))) {
      EXPECT_TRUE(fs::is_empty(trash)) << name;
    }
    fs::remove_all(trash);
  }
}

std::string volume_name(const ::testing::TestParamInfo<Volume>& volume) {
  static constexpr std::array kNames = {"BoundFolder", "BoundFolderOnADisk", "Tmpfs", "BtrfsSubvolume"};
  return kNames[static_cast<std::size_t>(volume.param)];
}
void PrintTo(Volume volume, std::ostream* out) { *out << volume_name({volume, 0}); }

INSTANTIATE_TEST_SUITE_P(Volumes, TrashAtAVolumeTop,
                         ::testing::Values(Volume::BoundFolder, Volume::BoundFolderOnADisk, Volume::Tmpfs,
                                           Volume::BtrfsSubvolume),
                         volume_name);

}  // namespace
}  // namespace orvella
