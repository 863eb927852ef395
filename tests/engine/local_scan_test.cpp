/*
 * Exercises the local tree scan and its helpers against real folders in a temporary directory. The
 * fixture builds files and folders under root_, opens the tree with TreeRoot::open and turns
 * scan_local's map into a set of relative paths, so most tests compare exactly which paths a scan
 * lists. Other tests check the ignored and part-file name rules, how a scan fails on an unreadable
 * folder or copes with a descriptor limit, the size and nanosecond mtime kept for each item, and
 * file_sha256's digests and errors.
 */
#include "engine/local_scan.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "engine/tree_names.hpp"
#include "support/part_names.hpp"
#include "support/test_support.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

class LocalScan : public ::testing::Test {
 protected:
  // The error_code overload keeps a missing folder from throwing during teardown.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
  }

  // Creates any parent folders and overwrites a file already at the path; the default content
  // makes a one-byte file.
  fs::path file(const std::string& rel, std::string_view content = "x") {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir(const std::string& rel) {
    fs::create_directories(root_ / rel);
    return root_ / rel;
  }
  // value() throws if the root cannot be opened, which fails the test at once.
  TreeRoot tree() const { return TreeRoot::open(root_).value(); }
  // A failed scan is reported through EXPECT_TRUE with its error text and yields an empty map, so
  // callers carry on and show which paths went missing.
  LocalMap scan(bool company_tree = false) const {
    auto map = scan_local(tree(), company_tree);
    EXPECT_TRUE(map.has_value()) << map.error().text;
    return map.value_or(LocalMap{});
  }
  // Keeps only the map's keys, the relative paths, so one set comparison checks every listed item.
  std::set<std::string> keys(bool company_tree = false) const {
    std::set<std::string> out;
    for (const auto& [path, item] : scan(company_tree)) out.insert(path);
    return out;
  }

  test::TempFolder temp_;
  // Declared after temp_, so it is initialised from the folder temp_ has already made.
  const fs::path root_ = temp_.path();
};

TEST_F(LocalScan, ServiceCompanyAndBackupFoldersAreSkippedOnlyAtTheTop) {
  file(".orvella/part");
  file("a/.orvella/part");
  file("Файлы компании/doc");
  file("Резервные копии компьютеров/pc/file");
  file("a/Файлы компании/doc");
  file("a/Резервные копии компьютеров/file");

  // Below the top, each of these names is an ordinary entry and is listed with its contents.
  const std::set<std::string> deeper = {"a",
                                        "a/.orvella",
                                        "a/.orvella/part",
                                        "a/Файлы компании",
                                        "a/Файлы компании/doc",
                                        "a/Резервные копии компьютеров",
                                        "a/Резервные копии компьютеров/file"};
  EXPECT_EQ(keys(false), deeper);

  // A company tree also lists the top company and backup folders, while the top service folder is
  // still left out.
  std::set<std::string> company = deeper;
  company.insert({"Файлы компании", "Файлы компании/doc", "Резервные копии компьютеров",
                  "Резервные копии компьютеров/pc", "Резервные копии компьютеров/pc/file"});
  EXPECT_EQ(keys(true), company);
}

TEST_F(LocalScan, ServiceNameIsSkippedAtTheTopWhateverItsKind) {
  file(".orvella");
  file("kept");
  // The top service name is dropped even when it is a plain file.
  EXPECT_EQ(keys(), (std::set<std::string>{"kept"}));
}

// Matching is exact and case-sensitive: "download.tmp" and ".tmp" are ignored but "X.TMP", "x.Tmp"
// and "a.tmp.txt" are not, and "thumbs.db" is kept while "Thumbs.db" is not.
const struct {
  const char* name;
  bool ignored;
} kNames[] = {
    {"~$report.docx", true}, {".~lock.report.odt#", true}, {"download.tmp", true}, {".tmp", true},
    {"desktop.ini", true},   {"Thumbs.db", true},          {".DS_Store", true},    {"X.TMP", false},
    {"x.Tmp", false},        {"thumbs.db", false},         {"Desktop.ini", false}, {".ds_store", false},
    {"~report", false},      {"a.tmp.txt", false},         {"tmp", false},         {".~loc", false},
    {"$~x", false},          {"report.docx", false},
};

TEST(IgnoredNames, Table) {
  for (const auto& c : kNames) EXPECT_EQ(is_ignored_name(c.name), c.ignored) << c.name;
}

// The names are those the Safe gives its part files, for the names it saves downloads under,
// and no other.
TEST(SafePartNames, Table) {
  for (const auto& c : test::kPartNames) {
    // A name counts as a part name exactly when the table gives it a download name, and
    // safe_part_name rebuilds that same name from the download name and the entry's n.
    EXPECT_EQ(is_safe_part_name(c.name), c.download.has_value()) << c.name;
    if (c.download) {
      EXPECT_TRUE(is_safe_download_name(*c.download)) << *c.download;
      EXPECT_EQ(safe_part_name(*c.download, c.n), c.name);
    }
  }
  // The Safe refuses "\" and NUL in a name as well.
  for (const std::string& name : {std::string(".a\\b.orvella-part"), std::string(".a\0b.orvella-part", 17)}) {
    EXPECT_FALSE(is_safe_part_name(name)) << name;
  }
}

TEST_F(LocalScan, IgnoredNamesAreSkippedAsFilesAndAsFoldersAtAnyDepth) {
  // "sub", and later "dirs", hold entries whose names are not ignored, so both folders are listed
  // themselves.
  std::set<std::string> expected = {"sub"};
  for (const auto& c : kNames) {
    const std::string name = c.name;
    file(name);                           // a file in the root
    file("sub/" + name);                  // a file deeper down
    file("dirs/" + name + "/inner.txt");  // a folder with contents
    // Each name that is not ignored adds four paths: the root file, the file in sub, the folder in
    // dirs and the file inside that folder.
    if (!c.ignored) {
      expected.insert({name, "sub/" + name, "dirs/" + name, "dirs/" + name + "/inner.txt"});
    }
  }
  expected.insert("dirs");
  EXPECT_EQ(keys(), expected);
}

// A file at a Safe part file's name is left out; a folder of such a name takes part, and so
// does a file whose name only looks like one.
TEST_F(LocalScan, SafePartNamesAreLeftOutAsFilesOnly) {
  // The folder for every part name is listed; among the files, only names with no download name
  // remain.
  std::set<std::string> expected = {"files", "folders"};
  for (const auto& c : test::kPartNames) {
    const std::string name = c.name;
    file("files/" + name);
    file("folders/" + name + "/inner.txt");
    expected.insert({"folders/" + name, "folders/" + name + "/inner.txt"});
    if (!c.download) expected.insert("files/" + name);
  }
  EXPECT_EQ(keys(), expected);
}

TEST_F(LocalScan, LinksAreNeitherListedNorEntered) {
  file("real/f.txt");
  fs::create_symlink(root_ / "real/f.txt", root_ / "file-link");
  fs::create_directory_symlink(root_ / "real", root_ / "dir-link");
  fs::create_directory_symlink("../real", root_ / "real/loop");
  fs::create_symlink(root_ / "missing", root_ / "dangling");
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  // The file link, the folder link, the loop inside real, the dangling link and the pipe are all
  // absent; only the real folder and its file remain.
  EXPECT_EQ(keys(), (std::set<std::string>{"real", "real/f.txt"}));
}

// Its contents would otherwise read as deleted on the computer.
TEST_F(LocalScan, AFolderThatCannotBeListedFailsTheScanNamingIt) {
  file("a/locked/secret.txt");
  file("open/visible.txt");
  fs::permissions(root_ / "a/locked", fs::perms::none);

  // The check runs on its own thread after giving up the permission override; if the locked folder
  // still opens, the lock has no effect for this process and the test is skipped.
  bool can_test = false;
  std::optional<std::expected<LocalMap, SyncError>> result;
  std::thread([&] {
    if (!test::drop_permission_override()) return;
    const int fd = open((root_ / "a/locked").c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      close(fd);
      return;
    }
    can_test = true;
    result = scan_local(tree(), false);
  }).join();
  // Restored before any ASSERT, because an ASSERT returns early and would leave the folder locked.
  fs::permissions(root_ / "a/locked", fs::perms::owner_all);
  if (!can_test) GTEST_SKIP() << "this process cannot give up its right to read every folder";
  ASSERT_FALSE(result->has_value());
  // The error names the folder by its path relative to the root, followed by the system's text.
  EXPECT_EQ(result->error(), SyncError::io("Папка a/locked не читается: Permission denied"));
}

// However deep the tree, the walk holds a few folder handles: it completes under a limit of
// open descriptors far below the depth.
TEST_F(LocalScan, ADeepTreeIsWalkedWithAFewHandles) {
  constexpr int kDepth = 1000;
  std::string deepest;
  // Built with openat one level at a time, so no path string ever grows to a thousand components.
  int at = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    deepest += i == 0 ? "d" : "/d";
    ASSERT_EQ(mkdirat(at, "d", 0700), 0);
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
  }
  ASSERT_EQ(mkdirat(at, "x", 0700), 0);
  const int f = openat(at, "f.txt", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(write(f, "1", 1), 1);
  close(f);
  close(at);
  // Goes into the existing d/d, adding a side branch next to the deep chain.
  file("d/d/side.txt");
  const auto handle = tree();

  auto map = [&] {
    // Limits the process to 32 descriptors only while the scan runs; the tree handle is opened
    // before that.
    const test::DescriptorLimit limit(32);
    EXPECT_TRUE(limit.set());
    return scan_local(handle, false);
  }();

  ASSERT_TRUE(map.has_value()) << map.error().text;
  // The 1000 nested folders plus x, f.txt and d/d/side.txt give 1003 items.
  EXPECT_EQ(map->size(), static_cast<std::size_t>(kDepth) + 3);
  EXPECT_TRUE(map->contains(deepest + "/x"));
  EXPECT_EQ(map->at(deepest + "/f.txt").size, 1u);
  EXPECT_TRUE(map->contains("d/d/side.txt"));
}

TEST_F(LocalScan, SizesKindsAndEmptyItems) {
  file("empty.txt", "");
  file("five.bin", std::string("ab\0cd", 5));
  dir("empty-dir");
  const LocalMap map = scan();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("empty.txt").size, 0u);
  EXPECT_FALSE(map.at("empty.txt").is_dir);
  EXPECT_EQ(map.at("five.bin").size, 5u);
  EXPECT_TRUE(map.at("empty-dir").is_dir);
  // A folder reports size 0.
  EXPECT_EQ(map.at("empty-dir").size, 0u);
}

TEST_F(LocalScan, MtimeIsTheExactNanosecondTime) {
  // mtime is seconds times 1e9 plus nanoseconds: 1'700'000'000 s and 123'456'789 ns give
  // 1'700'000'000'123'456'789, and -1 s with 999'999'999 ns give -1.
  const struct {
    timespec time;
    std::int64_t expected;
  } cases[] = {
      {{0, 0}, 0},
      {{0, 100}, 100},
      {{1'700'000'000, 123'456'789}, 1'700'000'000'123'456'789},
      {{-1, 999'999'999}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const fs::path f = file("f.txt", "abc");
    const fs::path d = dir("d");
    const timespec times[2] = {c.time, c.time};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // A time that the file system rounds or rejects skips its case instead of failing the test.
    if (st.st_mtim.tv_sec != c.time.tv_sec || st.st_mtim.tv_nsec != c.time.tv_nsec) {
      continue;  // the file system cannot hold this time
    }
    const LocalMap map = scan();
    EXPECT_EQ(map.at("f.txt").mtime, c.expected);
    EXPECT_EQ(map.at("d").mtime, c.expected);
    // local_size_mtime returns the same size and time that the scan recorded.
    EXPECT_EQ(local_size_mtime(tree(), "f.txt"), map.at("f.txt"));
  }
}

// Names that are not UTF-8 or hold "\" could not come back from the disk as they went: they
// are left out with everything below them, and the rest is listed.
TEST_F(LocalScan, NamesTheDiskCouldNotGiveBackAreLeftOutWithTheirContents) {
  file("bad\xff.txt");
  file("bad\xfe/inner.txt");
  file("a\\b.txt");
  file("dir\\x/inner.txt");
  // A valid multibyte UTF-8 name is kept.
  file("Ёлка.txt");
  file("ok/in.txt");
  EXPECT_EQ(keys(), (std::set<std::string>{"Ёлка.txt", "ok", "ok/in.txt"}));
}

TEST_F(LocalScan, SizeAndTimeOfAMissingPathIsIoWithTheSystemText) {
  const auto result = local_size_mtime(tree(), "gone/file.txt");
  ASSERT_FALSE(result);
  // The error carries only the system's text, with no path.
  EXPECT_EQ(result.error(), SyncError::io("No such file or directory"));
}

TEST_F(LocalScan, SizeAndTimeRefuseLinks) {
  file("target.txt", "12345");
  fs::create_symlink(root_ / "target.txt", root_ / "link");
  dir("folder");
  fs::create_directory_symlink(root_ / "folder", root_ / "folder-link");
  file("folder/inner.txt", "1");
  EXPECT_EQ(local_size_mtime(tree(), "target.txt")->size, 5u);
  EXPECT_FALSE(local_size_mtime(tree(), "link"));
  // A link is refused both as the last component of a path and as a folder on the way to it.
  EXPECT_FALSE(local_size_mtime(tree(), "folder-link/inner.txt"));
}

// Hashes the bytes in one call and turns each of the 32 digest bytes into two lowercase hex
// digits; file_sha256 is checked against this.
std::string one_shot_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

TEST_F(LocalScan, DigestsMatchOneShotSha256) {
  EXPECT_EQ(file_sha256(file("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The sizes are exactly 1 MiB, one byte more than that, and 3'000'001 bytes.
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3'000'001}}) {
    std::string bytes(size, '\0');
    // Fills the buffer with bytes that vary with their position, so a misplaced or dropped chunk
    // changes the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    EXPECT_EQ(file_sha256(file("data", bytes)), one_shot_sha256(bytes)) << size;
  }
}

TEST_F(LocalScan, DigestFailuresAreTheSystemErrors) {
  EXPECT_EQ(file_sha256(root_ / "absent").error(), std::error_code(ENOENT, std::system_category()));
  // Both failures come back as the system error codes ENOENT and EISDIR.
  EXPECT_EQ(file_sha256(dir("folder")).error(), std::error_code(EISDIR, std::system_category()));
}

// A pipe would block the reader for good; a link could point at anything.
TEST_F(LocalScan, DigestsReadRegularFilesOnly) {
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(file_sha256(root_ / "pipe").error(), TreeError::NotRegularFile);
  fs::create_symlink(file("target", "t"), root_ / "link");
  // The link is refused even though its target is a regular file.
  EXPECT_EQ(file_sha256(root_ / "link").error(), TreeError::LinkInPath);
}

}  // namespace
}  // namespace orvella
