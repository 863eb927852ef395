// Transient files: each is recorded before it is made; at the end of the program the listed
// ones are removed, but only where their names still hold them, and no new one is listed after
// that until allowed again; what a killed run left is removed by the next start, where it is
// still what that run left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <set>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/transient_file.hpp"
#include "support/private_mounts.hpp"
#include "support/test_support.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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
  const MadeTransientFile listed = TransientFile::create(folder, ".part.orvella-part").value();
  const MadeTransientFile moved = TransientFile::create(folder, ".replaced.orvella-part").value();
  EXPECT_EQ(names_in(records).size(), 2u);
  // A file of another's now stands at the second name.
  std::ofstream(place / "other") << "someone else's";
  fs::rename(place / "other", place / ".replaced.orvella-part");
  std::ofstream(place / "unlisted") << "x";

  remove_transient_files();
  EXPECT_EQ(names_in(place), (std::set<std::string>{".replaced.orvella-part", "unlisted"}));
  EXPECT_EQ(names_in(records), std::set<std::string>());
  const auto refused = TransientFile::create(folder, ".late.orvella-part");
  EXPECT_EQ(refused ? std::error_code() : refused.error(), std::errc::operation_canceled);
  EXPECT_FALSE(fs::exists(place / ".late.orvella-part"));

  allow_transient_files();
  EXPECT_TRUE(TransientFile::create(folder, ".late.orvella-part").has_value());
}

// The lock lasts as long as the object, not as the descriptor it was taken on; so does the
// record, which is forgotten only once the file is gone from its name: one whose removal
// failed stays for the next start to remove.
TEST_F(TransientFiles, TheLockAndTheRecordLastAsLongAsTheHold) {
  std::optional<TransientFile> held;
  {
    MadeTransientFile file = TransientFile::create(folder, ".part.orvella-part").value();
    held.emplace(std::move(file.held));
  }
  const UniqueFd other = folder.open_write(".part.orvella-part").value();
  EXPECT_EQ(take_write_lock(other.get()), WriteLock::Held);
  EXPECT_EQ(names_in(records).size(), 1u);
  fs::rename(place / ".part.orvella-part", place / "saved");
  held.reset();
  EXPECT_EQ(take_write_lock(other.get()), WriteLock::Taken);
  EXPECT_EQ(names_in(records), std::set<std::string>());

  { const MadeTransientFile failed = TransientFile::create(folder, ".failed.orvella-part").value(); }
  EXPECT_EQ(names_in(records).size(), 1u) << "the file still stands at its name";
  keep_transient_records(records).wait();
  EXPECT_EQ(names_in(place), std::set<std::string>{"saved"});
  EXPECT_EQ(names_in(records), std::set<std::string>());
}

// What stands at the name is neither recorded nor touched; and where no record can be written,
// no file is made.
TEST_F(TransientFiles, NoFileIsMadeWhereItsRecordIsNot) {
  std::ofstream(place / ".taken.orvella-part") << "the user's";
  const auto taken = TransientFile::create(folder, ".taken.orvella-part");
  EXPECT_EQ(taken ? std::error_code() : taken.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(records));

  std::ofstream(records) << "a file where the records' folder belongs";
  const auto unrecorded = TransientFile::create(folder, ".part.orvella-part");
  EXPECT_FALSE(unrecorded.has_value());
  EXPECT_EQ(names_in(place), std::set<std::string>{".taken.orvella-part"});
}

// A Safe download's part file name for `name`.
std::string part(const std::string& name) { return "." + name + ".orvella-part"; }

// Makes the files `names` in `folder` as transient files, writes into each, and is killed
// with them under way, as a crash ends the program; in a process of its own, as this thread's
// user.
void killed_run(const TreeFolder& folder, const std::vector<std::string>& names) {
  const pid_t run = ::fork();
  if (run == 0) {
    std::vector<MadeTransientFile> under_way;
    for (const std::string& name : names) {
      auto one = TransientFile::create(folder, name);
      if (!one || !write_all(one->fd.get(), "decrypted")) ::_exit(1);
      under_way.push_back(std::move(*one));
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run could not make its files";
}

// A run killed with its transient files under way, as an ordinary user: the next start
// removes those still as the run left them and forgets every record of a run that ended; what
// now stands at the other names (a link, a file with a second name, another user's file, a
// folder, a file a live writer holds) stays, and so do a running copy's file and record.
TEST_F(TransientFiles, TheNextStartRemovesWhatAKilledRunLeftAndNothingElse) {
  give_to_ordinary_user(dir.path());
  std::optional<UniqueFd> writer;
  std::optional<MadeTransientFile> live;
  const bool ran = as_ordinary_user([&] {
    keep_transient_records(records).wait();
    ASSERT_NO_FATAL_FAILURE(
        killed_run(folder, {part("left"), part("linked"), part("hard"), part("others"), part("folder"), part("held")}));

    std::ofstream(place / "target") << "kept";
    fs::remove(place / part("linked"));
    fs::create_symlink("target", place / part("linked"));
    fs::create_hard_link(place / part("hard"), place / "hard too");
    fs::remove(place / part("folder"));
    fs::create_directory(place / part("folder"));
    writer.emplace(folder.open_write(part("held")).value());
    ASSERT_EQ(take_write_lock(writer->get()), WriteLock::Taken);
    live.emplace(TransientFile::create(folder, part("live")).value());
  });
  if (!ran) GTEST_SKIP() << "this thread cannot become an ordinary user";
  fs::remove(place / part("others"));
  std::ofstream(place / part("others")) << "root's";

  ASSERT_TRUE(as_ordinary_user([&] { keep_transient_records(records).wait(); }));
  EXPECT_EQ(names_in(place), (std::set<std::string>{part("linked"), "target", part("hard"), "hard too", part("others"),
                                                    part("folder"), part("held"), part("live")}));
  EXPECT_EQ(names_in(records).size(), 1u) << "the running copy's record";
  ASSERT_TRUE(as_ordinary_user([&] {
    fs::remove(place / part("live"));
    live.reset();
  }));
  EXPECT_EQ(names_in(records), std::set<std::string>());
}

// A run killed with a Safe download onto a removable disk under way, and a start before the
// disk is back: the record stays until a start finds the disk and removes the file; only a
// record older than the time records are kept is forgotten unreached.
TEST_F(TransientFiles, ARecordWhosePlaceIsNotThereStaysUntilAStartCanRemoveItsFile) {
  const fs::path disk = made(dir.path() / "disk"), media = made(dir.path() / "media");
  auto plugged = Mount::bind(disk, media);
  if (!plugged) GTEST_SKIP() << plugged.error();
  std::optional<Mount> mount(std::move(*plugged));
  const fs::path downloads = made(media / "Загрузки");
  {
    const TreeFolder on_disk = TreeFolder::open(downloads).value();
    ASSERT_NO_FATAL_FAILURE(killed_run(on_disk, {part("секрет.txt"), part("старый.txt")}));
  }
  // The older record is the one of the second file.
  for (const std::string& name : names_in(records)) {
    if (read_file(records / name).ends_with(part("старый.txt"))) {
      const auto old = fs::file_time_type::clock::now() - kRecordKept - std::chrono::hours(1);
      fs::last_write_time(records / name, old);
    }
  }
  mount.reset();  // unplugged

  keep_transient_records(records).wait();
  EXPECT_EQ(names_in(records).size(), 1u) << "the recent record stays, the old one goes";
  EXPECT_EQ(names_in(disk / "Загрузки"), (std::set<std::string>{part("секрет.txt"), part("старый.txt")}));

  auto again = Mount::bind(disk, media);
  ASSERT_TRUE(again.has_value()) << again.error();
  keep_transient_records(records).wait();
  EXPECT_EQ(names_in(downloads), std::set<std::string>{part("старый.txt")});
  EXPECT_EQ(names_in(records), std::set<std::string>());
}

// Records that a damaged disk, a crash or a swapped folder left, each naming, or leading to, a
// file of the user's that the cleanup must not take for the part file a run made. The records
// written by hand hold a path alone, as an earlier version's do, and the user's files they
// name are empty, as what a run stopped before it wrote what identifies its file can leave:
// only the rule under test keeps those files.
struct DamagedRecord {
  const char* name;
  // Leaves the record in `records` and the user's file under `place`; returns that file.
  fs::path (*make)(const fs::path& place, const fs::path& records);
};

fs::path users_file(const fs::path& path, const std::string& text = "") {
  fs::create_directories(path.parent_path());
  write_file(path, text);
  return path;
}

void write_record(const fs::path& records, const std::string& text) {
  fs::create_directories(records);
  write_file(records / "damaged", text);
}

const DamagedRecord kDamagedRecords[] = {
    {"NotAPartFileName",
     [](const fs::path& place, const fs::path& records) {
       const fs::path notes = users_file(place / "Sync" / "notes.txt");
       write_record(records, notes.string());
       return notes;
     }},
    {"NulInTheFolder",
     [](const fs::path& place, const fs::path& records) {
       write_record(records, place.string() + std::string(1, '\0') + "/Sync/" + part("notes.txt"));
       return users_file(place / part("notes.txt"));
     }},
    {"DotDotInTheFolder",
     [](const fs::path& place, const fs::path& records) {
       fs::create_directories(place / "Sync");
       write_record(records, (place / "Sync" / ".." / part("notes.txt")).string());
       return users_file(place / part("notes.txt"));
     }},
    {"FolderSwappedForALink",
     [](const fs::path& place, const fs::path& records) {
       fs::create_directories(place / "Документы");
       fs::create_directory_symlink(place / "Документы", place / "Загрузки");
       write_record(records, (place / "Загрузки" / part("notes.txt")).string());
       return users_file(place / "Документы" / part("notes.txt"));
     }},
    {"BytesWithoutIdentity",
     [](const fs::path& place, const fs::path& records) {
       const fs::path file = users_file(place / part("notes.txt"), "the user's");
       write_record(records, file.string());
       return file;
     }},
    // A run killed with its part file made, whose folder is then renamed and another put in its
    // place holding a file of the user's at the same name.
    {"FolderSwappedForAnother",
     [](const fs::path& place, const fs::path& /*records*/) {
       const fs::path downloads = place / "Загрузки";
       fs::create_directories(downloads);
       killed_run(TreeFolder::open(downloads).value(), {part("notes.txt")});
       fs::rename(downloads, place / "Загрузки старые");
       return users_file(downloads / part("notes.txt"), "the user's");
     }},
};

void PrintTo(const DamagedRecord& record, std::ostream* out) { *out << record.name; }

class DamagedRecords : public TransientFiles, public ::testing::WithParamInterface<DamagedRecord> {};

TEST_P(DamagedRecords, RemoveNothingOfTheUsers) {
  const fs::path file = GetParam().make(place, records);
  const std::string content = read_file(file);
  keep_transient_records(records).wait();
  EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(read_file(file), content);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedRecords, ::testing::ValuesIn(kDamagedRecords),
                         [](const ::testing::TestParamInfo<DamagedRecord>& record) { return record.param.name; });

}  // namespace
}  // namespace orvella::test
