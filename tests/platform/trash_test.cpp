#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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

}  // namespace
}  // namespace orvella
