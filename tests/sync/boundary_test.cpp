// Scenarios at the sync folder's boundary: links inside the folder are never passed through,
// uploads send only the file the scan saw, one bad item keeps only itself out (named), a
// folder that cannot be read fails the pass, and a download must match what the disk announced.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "engine/pending.hpp"
#include "engine/status_texts.hpp"
#include "engine/transfers.hpp"
#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

class Boundary : public SyncScenario {
 protected:
  // A folder beside the sync folder, which links inside it point at.
  fs::path outside() {
    const fs::path out = temp.path() / "outside";
    fs::create_directories(out);
    return out;
  }
  static SkippedItem item(std::string path, std::string_view reason) { return {std::move(path), std::string(reason)}; }

  // One cycle on a thread that may not read what its permissions forbid (also as root).
  std::optional<std::expected<void, SyncError>> sync_without_override() {
    std::optional<std::expected<void, SyncError>> done;
    std::thread([&] {
      if (drop_permission_override()) done = sync();
    }).join();
    return done;
  }
};

TEST_F(Boundary, DownloadsNeverWriteThroughALinkedFolder) {
  const fs::path out = outside();
  std::ofstream(out / "keep.txt") << "mine";
  disk_write("linked/secret.txt", "from the disk");
  disk_write("linked/keep.txt", "from the disk");
  disk_write("plain.txt", "p");
  fs::create_directory_symlink(out, at("linked"));

  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(tree_of(out), (Tree{{"keep.txt", "mine"}}));
  EXPECT_TRUE(fs::is_symlink(at("linked")));
  EXPECT_EQ(skipped, (std::vector{item("linked", kSkipLink)}));
  EXPECT_EQ(read("plain.txt"), "p");
}

TEST_F(Boundary, ALinkWhereTheDiskHasAFileIsNeitherReplacedNorFollowed) {
  const fs::path out = outside();
  std::ofstream(out / "secret.txt") << "secret";
  disk_write("f.txt", "from the disk");
  fs::create_symlink(out / "secret.txt", at("f.txt"));

  ASSERT_TRUE(sync().has_value());
  EXPECT_TRUE(fs::is_symlink(at("f.txt")));
  EXPECT_EQ(tree_of(out), (Tree{{"secret.txt", "secret"}}));
  EXPECT_EQ(skipped, (std::vector{item("f.txt", kSkipLink)}));
  EXPECT_EQ(downloads(), 0);  // nothing is fetched for a place it cannot take
}

TEST_F(Boundary, ADiskMoveIntoALinkedFolderWritesNothingThere) {
  const fs::path out = outside();
  write("a.txt", "a");
  disk_dir("target");
  synced();
  remove("target");
  fs::create_directory_symlink(out, at("target"));
  ASSERT_TRUE(server.move_node(disk_id("a.txt"), disk_id("target"), "a.txt").has_value());

  ASSERT_TRUE(sync().has_value());
  EXPECT_TRUE(tree_of(out).empty());
  EXPECT_EQ(skipped, (std::vector{item("target/a.txt", kSkipLink)}));
}

// The scan saw a plain file; by the time of the upload another item stands at its path.
TEST_F(Boundary, AnUploadSendsOnlyTheFileTheScanSaw) {
  const fs::path out = outside();
  std::ofstream(out / "secret.txt") << "secret";
  const struct {
    const char* name;
    std::function<void()> swap;
    std::string_view reason;
  } cases[] = {
      {"a link to a secret",
       [&] {
         remove("f.txt");
         fs::create_symlink(out / "secret.txt", at("f.txt"));
       },
       kSkipLink},
      {"a pipe",
       [&] {
         remove("f.txt");
         ASSERT_EQ(mkfifo(at("f.txt").c_str(), 0600), 0);
       },
       kSkipNotRegular},
      // Made while the first still exists, so that it cannot get the same inode.
      {"another file",
       [&] {
         write("other.txt", "other");
         rename("other.txt", "f.txt");
       },
       kSkipReplaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("f.txt", "mine");
    const LocalItem seen = scan_local(*sync_root, false).value().at("f.txt");
    c.swap();
    auto context = personal_context();
    ASSERT_TRUE(upload_local_file(context, "f.txt", seen, std::string(64, '0'), std::nullopt, true).has_value());
    EXPECT_EQ(context.skipped, (std::vector{item("f.txt", c.reason)}));
    EXPECT_EQ(uploads(), 0);
    remove("f.txt");
  }
}

TEST_F(Boundary, DiskNamesTheFileSystemCannotHoldAreLeftOut) {
  ASSERT_TRUE(server.create_file(personal(), std::nullopt, std::string(256, 'n'), "x").has_value());
  // Folders of 250-byte names: the local path passes the system's limit after a dozen or so.
  std::optional<std::int64_t> parent;
  for (int level = 0; level < 20; ++level) {
    parent = server.create_folder(personal(), parent, std::string(250, static_cast<char>('a' + level))).value();
  }
  ASSERT_TRUE(server.create_file(personal(), parent, "deep.txt", "d").has_value());
  disk_write("ok.txt", "ok");

  synced();
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(read("ok.txt"), "ok");
  for (const auto& [path, contents] : local_tree()) {
    EXPECT_LT(root.native().size() + 1 + path.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_FALSE(path.ends_with("deep.txt"));
    EXPECT_NE(path, std::string(256, 'n'));
  }
}

TEST_F(Boundary, ANewFileThatCannotBeReadIsSkippedAndNamed) {
  write("locked.txt", "x");
  write("open.txt", "o");
  fs::permissions(at("locked.txt"), fs::perms::none);
  const auto done = sync_without_override();
  fs::permissions(at("locked.txt"), fs::perms::owner_all);
  if (!done) GTEST_SKIP() << "this process cannot give up its right to read every file";
  ASSERT_TRUE(done->has_value()) << done->error().text;
  EXPECT_EQ(skipped, (std::vector{item("locked.txt", kSkipNoAccess)}));
  EXPECT_EQ(disk_tree(), (Tree{{"open.txt", "o"}}));
  synced();
  EXPECT_EQ(disk_tree(), (Tree{{"locked.txt", "x"}, {"open.txt", "o"}}));
}

// Its files would otherwise read as deleted on the computer.
TEST_F(Boundary, AFolderThatCannotBeReadFailsThePassAndDeletesNothing) {
  write("docs/a.txt", "a");
  write("b.txt", "b");
  synced();
  fs::permissions(at("docs"), fs::perms::none);
  const auto done = sync_without_override();
  fs::permissions(at("docs"), fs::perms::owner_all);
  if (!done) GTEST_SKIP() << "this process cannot give up its right to read every folder";
  ASSERT_FALSE(done->has_value());
  EXPECT_EQ(done->error(), SyncError::io("Папка docs не читается: Permission denied"));
  EXPECT_FALSE(entries().at("docs/a.txt").missing);
  ASSERT_TRUE(sync().has_value());
  EXPECT_TRUE(collect_pending(*shared).empty());
}

// A file and a folder with one name on the two sides: that item stays as it is, named, and
// every other file syncs, in this cycle and the next.
struct ClashCase {
  const char* name;
  std::function<void(Boundary&)> arrange;
  std::string named;
};

void PrintTo(const ClashCase& c, std::ostream* out) { *out << c.name; }

class TypeClash : public Boundary, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(TypeClash, StopsNothingElse) {
  GetParam().arrange(*this);
  disk_write("other.txt", "o");
  write("mine.txt", "m");
  for (int cycle = 0; cycle < 2; ++cycle) {
    auto done = sync();
    ASSERT_TRUE(done.has_value()) << done.error().text;
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_TRUE(skipped[0].path.starts_with("x")) << skipped[0].path;
    EXPECT_EQ(skipped[0].reason, kSkipTypeClash);
  }
  // Once its entries are settled, the topmost item of the clash is the one named.
  EXPECT_EQ(skipped[0].path, GetParam().named);
  EXPECT_EQ(read("other.txt"), "o");
  EXPECT_EQ(disk_tree().at("mine.txt"), "m");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TypeClash,
    ::testing::Values(ClashCase{"local_file_disk_folder",
                                [](Boundary& scenario) {
                                  scenario.disk_write("x/inner.txt", "i");
                                  scenario.write("x", "a file");
                                },
                                "x"},
                      ClashCase{"local_folder_disk_file",
                                [](Boundary& scenario) {
                                  scenario.disk_write("x", "a file");
                                  scenario.write("x/inner.txt", "i");
                                },
                                "x"},
                      ClashCase{"synced_folder_replaced_by_a_file",
                                [](Boundary& scenario) {
                                  scenario.disk_write("x/inner.txt", "i");
                                  scenario.synced();
                                  scenario.remove("x");
                                  scenario.write("x", "a file");
                                  scenario.disk_write("x/new.txt", "n");
                                },
                                "x"},
                      ClashCase{"synced_file_replaced_by_a_folder",
                                [](Boundary& scenario) {
                                  scenario.write("x", "a file");
                                  scenario.synced();
                                  scenario.remove("x");
                                  scenario.write("x/sub/inner.txt", "i");
                                },
                                "x/sub"}),
    [](const ::testing::TestParamInfo<ClashCase>& clash) { return std::string(clash.param.name); });

TEST_F(Boundary, AConflictCopyWhoseNameWouldBeTooLongIsSkipped) {
  const std::string name(250, 'c');
  write(name, "base");
  synced();
  write(name, "mine");
  disk_write(name, "theirs");
  disk_write("other.txt", "o");
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(skipped, (std::vector{item(name, kSkipNameTooLong)}));
  EXPECT_EQ(read(name), "mine");
  EXPECT_EQ(read("other.txt"), "o");
}

TEST_F(Boundary, ADownloadThatDoesNotMatchTheDiskReplacesNothing) {
  write("f.txt", "base");
  const std::int64_t digestless = disk_write("g.txt", "1234");
  synced();
  const std::int64_t file = disk_write("f.txt", "theirs");
  const auto only = [](std::int64_t id) { return "/nodes/" + std::to_string(id) + "/"; };
  // The size announced with other bytes; neither the size nor the digest.
  for (const std::string body : {"tamper", "a longer body"}) {
    SCOPED_TRACE(body);
    server.add_fault({"GET", only(file), devserver::FaultAction::Status, 1, 200, body});
    auto done = sync();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), SyncError::io(download_mismatch_text("f.txt")));
    EXPECT_EQ(read("f.txt"), "base");
    EXPECT_TRUE(tree_of(root / ".orvella" / "tmp").empty());
  }
  // Without a digest on the disk the size still has to match.
  ASSERT_TRUE(server.add_version(digestless, "5678").has_value());
  ASSERT_TRUE(server.forget_sha256(digestless).has_value());
  server.add_fault({"GET", only(digestless), devserver::FaultAction::Status, 1, 200, "123"});
  auto done = sync();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), SyncError::io(download_mismatch_text("g.txt")));
  EXPECT_EQ(read("g.txt"), "1234");
  synced();
  EXPECT_EQ(read("f.txt"), "theirs");
  EXPECT_EQ(read("g.txt"), "5678");
}

// What stands at the name of a download's part file (left by a crash, or put there) is removed
// and the part file made anew: never written through, and never in the way of the download.
TEST_F(Boundary, WhatStandsAtAPartFileNameIsReplacedNotWrittenThrough) {
  const fs::path target = outside() / "target.txt";
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"leftover", [](const fs::path& at) { std::ofstream(at) << "a longer leftover of a broken download"; }},
      {"link", [&](const fs::path& at) { fs::create_symlink(target, at); }},
      {"pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& [kind, plant] : cases) {
    SCOPED_TRACE(kind);
    std::ofstream(target) << "outside";
    const std::string name = kind + ".txt";
    const std::int64_t id = disk_write(name, "disk " + kind);
    const auto version = server.node_at(personal(), name)->version_id.value();
    const fs::path tmp = root / ".orvella" / "tmp";
    fs::create_directories(tmp);
    plant(tmp / (std::to_string(id) + "-" + std::to_string(version) + ".part"));
    auto done = sync();
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(read(name), "disk " + kind);
    EXPECT_TRUE(tree_of(tmp).empty());
    EXPECT_EQ(read("../outside/target.txt"), "outside");
  }
}

}  // namespace
}  // namespace orvella::test
