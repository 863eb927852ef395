// Transient files: each is recorded before it is made; at the end of the program the listed
// ones are removed, but only where their names still hold them, and no new one is listed after
// that until allowed again; what a killed run left is removed by the next start, where it is
// still what that run left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/transient_file.hpp"
#include "support/private_mounts.hpp"
#include "support/test_support.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

// A folder for the transient files and another for their records, which this run keeps.
class TransientFiles : public ::testing::Test {
 protected:
  void SetUp() override { keep_transient_records(records); }

  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }

  TempFolder dir;
  const fs::path place = made(dir.path() / "place");
  const fs::path records = dir.path() / "records";
  const TreeFolder folder = TreeFolder::open(place).value();
};

TEST_F(TransientFiles, TheEndRemovesTheListedFilesStillAtTheirNamesAndForgetsThem) {
  const MadeTransientFile listed = TransientFile::create(folder, "part").value();
  const MadeTransientFile moved = TransientFile::create(folder, "replaced").value();
  EXPECT_EQ(names_in(records).size(), 2u);
  // A file of another's now stands at the second name.
  std::ofstream(place / "other") << "someone else's";
  fs::rename(place / "other", place / "replaced");
  std::ofstream(place / "unlisted") << "x";

  remove_transient_files();
  EXPECT_EQ(names_in(place), (std::set<std::string>{"replaced", "unlisted"}));
  EXPECT_EQ(names_in(records), std::set<std::string>());
  const auto refused = TransientFile::create(folder, "late");
  EXPECT_EQ(refused ? std::error_code() : refused.error(), std::errc::operation_canceled);
  EXPECT_FALSE(fs::exists(place / "late"));

  allow_transient_files();
  EXPECT_TRUE(TransientFile::create(folder, "late").has_value());
}

// The lock lasts as long as the object, not as the descriptor it was taken on; so does the
// record.
TEST_F(TransientFiles, TheLockAndTheRecordLastAsLongAsTheHold) {
  std::optional<TransientFile> held;
  {
    MadeTransientFile file = TransientFile::create(folder, "part").value();
    held.emplace(std::move(file.held));
  }
  const UniqueFd other = folder.open_write("part").value();
  EXPECT_EQ(take_write_lock(other.get()), WriteLock::Held);
  EXPECT_EQ(names_in(records).size(), 1u);
  held.reset();
  EXPECT_EQ(take_write_lock(other.get()), WriteLock::Taken);
  EXPECT_EQ(names_in(records), std::set<std::string>());
}

// What stands at the name is neither recorded nor touched; and where no record can be written,
// no file is made.
TEST_F(TransientFiles, NoFileIsMadeWhereItsRecordIsNot) {
  std::ofstream(place / "taken") << "the user's";
  const auto taken = TransientFile::create(folder, "taken");
  EXPECT_EQ(taken ? std::error_code() : taken.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(records));

  std::ofstream(records) << "a file where the records' folder belongs";
  const auto unrecorded = TransientFile::create(folder, "part");
  EXPECT_FALSE(unrecorded.has_value());
  EXPECT_EQ(names_in(place), std::set<std::string>{"taken"});
}

// A run killed with its transient files under way, as an ordinary user: the next start
// removes those still as the run left them and forgets every record of a run that ended; what
// now stands at the other names (a link, a file with a second name, another user's file, a
// folder, a file a live writer holds) stays, and so do a running copy's file and record.
TEST_F(TransientFiles, TheNextStartRemovesWhatAKilledRunLeftAndNothingElse) {
  const std::vector<std::string> names = {"left", "linked", "hard", "others", "folder", "held"};
  give_to_ordinary_user(dir.path());
  std::optional<UniqueFd> writer;
  std::optional<MadeTransientFile> live;
  const bool ran = as_ordinary_user([&] {
    keep_transient_records(records);
    const pid_t run = ::fork();
    if (run == 0) {
      std::vector<MadeTransientFile> under_way;
      for (const std::string& name : names) {
        auto one = TransientFile::create(folder, name);
        if (!one) ::_exit(1);
        under_way.push_back(std::move(*one));
      }
      ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run could not make its files";

    std::ofstream(place / "target") << "kept";
    fs::remove(place / "linked");
    fs::create_symlink("target", place / "linked");
    fs::create_hard_link(place / "hard", place / "hard too");
    fs::remove(place / "folder");
    fs::create_directory(place / "folder");
    writer.emplace(folder.open_write("held").value());
    ASSERT_EQ(take_write_lock(writer->get()), WriteLock::Taken);
    live.emplace(TransientFile::create(folder, "live").value());
  });
  if (!ran) GTEST_SKIP() << "this thread cannot become an ordinary user";
  fs::remove(place / "others");
  std::ofstream(place / "others") << "root's";

  ASSERT_TRUE(as_ordinary_user([&] { keep_transient_records(records); }));
  EXPECT_EQ(names_in(place), (std::set<std::string>{"linked", "target", "hard", "hard too", "others", "folder", "held",
                                                    "live"}));
  EXPECT_EQ(names_in(records).size(), 1u) << "the running copy's record";
  ASSERT_TRUE(as_ordinary_user([&] {
    fs::remove(place / "live");
    live.reset();
  }));
  EXPECT_EQ(names_in(records), std::set<std::string>());
}

}  // namespace
}  // namespace orvella::test
