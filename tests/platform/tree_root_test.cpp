// The root's boundary: every operation refuses a path that passes through a link, and nothing
// outside the root is read, written, moved or trashed; reads take regular files only.
#include "platform/tree_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "support/private_mounts.hpp"
#include "support/test_support.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Each test builds its own tree under HOME, named after the test, so tests share no files;
// outside_ holds secret.txt, which tests check is left unchanged.
class TreeRootTest : public ::testing::Test {
 protected:
  // The root and, beside it, a folder outside it that links inside the root point at. Both lie
  // in HOME (isolated_home.cpp), on the file system of the Trash.
  void SetUp() override {
    const fs::path base = fs::path(std::getenv("HOME")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = base / "root";
    outside_ = base / "outside";
    fs::create_directories(root_ / "real");
    fs::create_directories(outside_);
    write(outside_ / "secret.txt", "secret");
    write(root_ / "real" / "f.txt", "inside");
    // linked is a folder link to outside_ and file-link a file link to secret.txt: the first
    // covers paths that pass through a link, the second a link as the last name.
    fs::create_directory_symlink(outside_, root_ / "linked");
    fs::create_symlink(outside_ / "secret.txt", root_ / "real" / "file-link");
  }
  static void write(const fs::path& path, const std::string& contents) { std::ofstream(path) << contents; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // value() throws if the root cannot be opened, which fails the test.
  TreeRoot tree() const { return TreeRoot::open(root_).value(); }
  std::set<std::string> outside_names() const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(outside_)) names.insert(item.path().filename().string());
    return names;
  }

  fs::path root_, outside_;
};

// Maps a result to its error, or to an empty error_code on success, so a result carrying a value
// compares directly against an expected error code.
template <class T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
  return result ? std::error_code() : result.error();
}

TEST_F(TreeRootTest, NoOperationPassesThroughALink) {
  const TreeRoot t = tree();
  const std::pair<const char*, std::function<std::error_code()>> cases[] = {
      {"open_folder", [&] { return error_of(t.open_folder("linked")); }},
      {"make_folders", [&] { return error_of(t.make_folders("linked/new/deeper")); }},
      {"open_listing", [&] { return error_of(t.open_listing("linked")); }},
      {"open_read below", [&] { return error_of(t.open_read("linked/secret.txt")); }},
      {"open_read of a link", [&] { return error_of(t.open_read("real/file-link")); }},
      {"create_file below", [&] { return error_of(t.create_file("linked/new.txt")); }},
      {"create_file on a link", [&] { return error_of(t.create_file("real/file-link")); }},
      {"status below", [&] { return error_of(t.status("linked/secret.txt")); }},
      {"rename into", [&] { return t.rename("real/f.txt", "linked/f.txt", Replace::Yes); }},
      {"rename out of", [&] { return t.rename("linked/secret.txt", "real/taken.txt", Replace::No); }},
      {"remove_file below", [&] { return t.remove_file("linked/secret.txt"); }},
      {"trash below", [&] { return t.trash("linked/secret.txt"); }},
      {"subroot", [&] { return error_of(t.subroot("linked", true)); }},
  };
  // Every case must fail with LinkInPath specifically, not some other error, and the checks after
  // the loop show nothing outside was made, changed or moved.
  for (const auto& [name, run] : cases) EXPECT_EQ(run(), TreeError::LinkInPath) << name;
  EXPECT_EQ(outside_names(), (std::set<std::string>{"secret.txt"}));
  EXPECT_EQ(read(outside_ / "secret.txt"), "secret");
  EXPECT_EQ(read(root_ / "real" / "f.txt"), "inside");
}

TEST_F(TreeRootTest, ALinkItselfIsSeenAndReplacedNeverFollowed) {
  const TreeRoot t = tree();
  EXPECT_TRUE(S_ISLNK(t.status("real/file-link")->st_mode));
  write(root_ / "real" / "new.txt", "new");
  // rename returns an error_code, so false means success: the link itself is replaced by the file,
  // and its target stays untouched.
  ASSERT_FALSE(t.rename("real/new.txt", "real/file-link", Replace::Yes));
  EXPECT_EQ(read(root_ / "real" / "file-link"), "new");
  EXPECT_FALSE(fs::is_symlink(root_ / "real" / "file-link"));
  EXPECT_EQ(read(outside_ / "secret.txt"), "secret");
}

TEST_F(TreeRootTest, FoldersAreMadeLevelByLevelAndAFileOnTheWayStopsThem) {
  const TreeRoot t = tree();
  ASSERT_TRUE(t.make_folders("a/b/c"));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
  // Making folders that already exist succeeds, so the call can be repeated.
  ASSERT_TRUE(t.make_folders("a/b/c"));
  EXPECT_EQ(error_of(t.make_folders("real/f.txt/x")), std::errc::not_a_directory);
  EXPECT_EQ(error_of(t.open_folder("absent")), std::errc::no_such_file_or_directory);
  // Paths with .., an empty part, a leading ./ or nothing at all are refused as invalid arguments.
  for (const char* bad : {"../outside", "a/../..", "a//b", "", "./a"}) {
    EXPECT_EQ(error_of(t.open_read(bad)), std::errc::invalid_argument) << bad;
  }
}

TEST_F(TreeRootTest, AHeldFolderTakesOneNameAtATime) {
  const TreeRoot t = tree();
  // With true, the missing levels of made/here are made; with false, the folder must already
  // exist.
  const auto real = t.folder("real", false);
  const auto made = t.folder("made/here", true);
  ASSERT_TRUE(real && made);
  ASSERT_TRUE(made->create_file("new.txt"));
  ASSERT_FALSE(made->rename("new.txt", *real, "moved.txt", Replace::No));
  EXPECT_TRUE(fs::exists(root_ / "real" / "moved.txt"));
  EXPECT_EQ(real->rename("moved.txt", *real, "f.txt", Replace::No), std::errc::file_exists);
  EXPECT_EQ(error_of(real->create_file("file-link")), TreeError::LinkInPath);
  // Each held-folder call takes a single name: separators, dot names, the empty name and a name
  // with an embedded NUL are all refused. The string is built with its length so the NUL is kept.
  const std::vector<std::string> not_one_name = {"../../outside/x.txt", "a/b", "..", ".", "", std::string("f.txt\0x", 7)};
  for (const std::string& bad : not_one_name) {
    EXPECT_EQ(error_of(real->create_file(bad)), std::errc::invalid_argument) << bad;
    EXPECT_EQ(error_of(real->status(bad)), std::errc::invalid_argument) << bad;
    EXPECT_EQ(real->remove_file(bad), std::errc::invalid_argument) << bad;
  }
  EXPECT_EQ(outside_names(), (std::set<std::string>{"secret.txt"}));
  EXPECT_EQ(read(root_ / "real" / "f.txt"), "inside");
}

TEST_F(TreeRootTest, ReadsTakeRegularFilesOnlyAndAPipeNeverBlocks) {
  const TreeRoot t = tree();
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  // A FIFO is refused as NotRegularFile rather than opened, so no read can wait on a writer.
  EXPECT_EQ(error_of(t.open_read("pipe")), TreeError::NotRegularFile);
  EXPECT_FALSE(t.create_file("pipe"));  // no reader: refused at once (ENXIO)
  EXPECT_EQ(error_of(t.open_read("real")), std::errc::is_a_directory);
  auto file = t.open_read("real/f.txt");
  ASSERT_TRUE(file);
  char buffer[16];
  EXPECT_EQ(::read(file->get(), buffer, sizeof buffer), 6);  // blocking again: a plain read works
  // The descriptor comes back in blocking mode, so callers see an ordinary file descriptor.
  EXPECT_EQ(fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(TreeRootTest, RenameWithoutReplaceKeepsWhatStandsThere) {
  const TreeRoot t = tree();
  write(root_ / "real" / "g.txt", "g");
  EXPECT_EQ(t.rename("real/g.txt", "real/f.txt", Replace::No), std::errc::file_exists);
  EXPECT_EQ(read(root_ / "real" / "f.txt"), "inside");
  // A free destination in another folder, here the root itself, is taken.
  ASSERT_FALSE(t.rename("real/g.txt", "h.txt", Replace::No));
  EXPECT_EQ(read(root_ / "h.txt"), "g");
}

// exFAT through its FUSE driver (as a USB stick, a cloud mount or sshfs may be) has neither
// hard links nor RENAME_NOREPLACE: files and folders still move to free names, and still never
// replace anything, an empty folder nor a name in another letter case included.
TEST_F(TreeRootTest, RenameWithoutReplaceOnAFileSystemWithoutHardLinks) {
  const fs::path stick = root_.parent_path() / "stick";
  fs::create_directory(stick);
  // The image is mounted owned by the test's effective user and group so the test can write to it;
  // where exFAT cannot be mounted the test is skipped.
  auto mounted = test::Mount::exfat(root_.parent_path() / "stick.img", stick, ::geteuid(), ::getegid());
  if (!mounted) GTEST_SKIP() << mounted.error();
  write(stick / "a.txt", "a");
  write(stick / "taken.txt", "taken");
  fs::create_directories(stick / "dir");
  fs::create_directories(stick / "empty");
  const auto t = TreeRoot::open(stick);
  ASSERT_TRUE(t);

  // Each pair must be refused: a taken file, the same name in upper case, an empty folder, a file
  // onto a folder and a folder onto a file.
  for (const auto& [from, to] : {std::pair{"a.txt", "taken.txt"}, {"a.txt", "TAKEN.TXT"}, {"a.txt", "empty"},
                                 {"dir", "empty"}, {"dir", "taken.txt"}}) {
    EXPECT_EQ(t->rename(from, to, Replace::No), std::errc::file_exists) << from << " -> " << to;
  }
  EXPECT_EQ(read(stick / "taken.txt"), "taken");
  EXPECT_TRUE(fs::is_directory(stick / "empty"));
  // b.txt is moved into dir before dir itself moves, so the later check finds it under moved.
  ASSERT_FALSE(t->rename("a.txt", "dir/b.txt", Replace::No));
  ASSERT_FALSE(t->rename("dir", "moved", Replace::No));
  EXPECT_EQ(read(stick / "moved" / "b.txt"), "a");
  EXPECT_FALSE(fs::exists(stick / "a.txt"));
  EXPECT_FALSE(fs::exists(stick / "dir"));
}

TEST_F(TreeRootTest, EmptyFoldersAndTheTrash) {
  const TreeRoot t = tree();
  ASSERT_TRUE(t.make_folders("empty"));
  EXPECT_EQ(t.folder_empty("empty"), true);
  EXPECT_EQ(t.folder_empty("real"), false);
  ASSERT_FALSE(t.trash("empty"));
  EXPECT_FALSE(fs::exists(root_ / "empty"));
  // The folder lands under its own name in the Trash files folder below XDG_DATA_HOME.
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files" / "empty"));
  // Trashing a missing name reports no_such_file_or_directory rather than succeeding.
  EXPECT_EQ(t.trash("gone"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace orvella
