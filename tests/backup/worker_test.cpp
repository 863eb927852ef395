// The backup worker against the reference server with real folders: what a run copies and
// leaves out, what it records without an upload, the mass-change hold, files held by other
// programs, failures of the folder, the server and the temporary folder, and a removal during
// a run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "backup/backup_texts.hpp"
#include "backup/backup_worker.hpp"
#include "backup_harness.hpp"
#include "support/held_safe_download.hpp"
#include "support/part_names.hpp"

namespace orvella::test {
namespace {

namespace texts = backup_texts;
using nlohmann::json;
using Disk = std::map<std::string, std::string>;

// Another process holding a write lock on the file (as 1C and office programs do on Linux)
// until release() or the end of the object.
class ForeignLock {
 public:
  explicit ForeignLock(const fs::path& file) {
    int ready[2];
    int hold[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(hold), 0);
    const char* path = file.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      const int fd = open(path, O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char done;
      (void)!read(hold[0], &done, 1);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char ok = '0';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    close(ready[0]);
    hold_ = hold[1];
  }
  ~ForeignLock() { release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  void release() {
    if (pid_ <= 0) return;
    close(hold_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

using BackupRun = BackupScenario;

TEST_F(BackupRun, FirstRunCopiesTheFolderAndLeavesOutWhatBackupNeverTakes) {
  write("a.txt", "first");
  write("sub/deeper/b.txt", "second");
  write("sub/~$draft.docx", "lock file of an editor");
  write("notes.tmp", "temporary");
  write(".orvella/x", "service");
  write("inner/$RECYCLE.BIN/y", "bin");
  write("System Volume Information/z", "system");
  write("Sync/synced.txt", "the sync folder's own");
  fs::create_symlink(docs / "a.txt", docs / "link.txt");
  set_config(store_(), "folder", (docs / "Sync").string());

  const std::int64_t id = add(docs);
  backup_cycle(*backup);

  EXPECT_EQ(disk("Docs"), (Disk{{"a.txt", "first"}, {"sub", "<folder>"}, {"sub/deeper", "<folder>"},
                                {"sub/deeper/b.txt", "second"}}));
  const BackupSource row = source(id);
  EXPECT_EQ(row.state, "ok");
  EXPECT_EQ(row.message, "");
  ASSERT_TRUE(row.last_ok && row.last_run);
  EXPECT_GE(*row.last_ok, *row.last_run);
  const auto own = server.node_at(personal(), kBackups + "/" + kDevice + "/Docs");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(row.remote_id, own->id);
  EXPECT_EQ(files(id).size(), 2u);
  EXPECT_FALSE(fs::exists(backup->temp_dir));

  // The page saw the run start, its progress and its end with an empty progress line.
  const auto events = backup_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["sources"][0]["state"], "waiting");  // from backup_add
  EXPECT_EQ(events[1]["sources"][0]["state"], "running");
  EXPECT_EQ(events[2]["detail"], "Docs: a.txt (1 из 2), 100%");
  EXPECT_EQ(events.back()["sources"][0]["state"], "ok");
  EXPECT_EQ(events.back()["detail"], "");
  EXPECT_EQ(events.back()["sources"][0]["files"], 2);
  EXPECT_EQ(events.back()["sources"][0]["bytes"], 11);

  // Nothing changed: the next run uploads nothing and creates no folder.
  server.reset_counts();
  run(id);
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(server.request_count("POST /folders"), 0);
  EXPECT_EQ(source(id).state, "ok");
}

// A Safe download into a source: the part file that holds the decrypted file on its way is
// never copied, neither while the download runs nor after; the saved file is.
TEST_F(BackupRun, ASafeDownloadsPartFileIsNeverCopied) {
  write("kept.txt", "kept");
  const std::int64_t id = add(docs);
  HeldSafeDownload held(server, *shared, kEmail, docs);
  ASSERT_TRUE(held.under_way());
  backup_cycle(*backup);
  EXPECT_EQ(disk("Docs"), (Disk{{"kept.txt", "kept"}}));
  // Not even counted as a file open in another program.
  EXPECT_EQ(source(id).state, "ok");

  ASSERT_TRUE(held.finish().has_value());
  run(id);
  EXPECT_EQ(source(id).state, "ok");
  const Disk copied = disk("Docs");
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_TRUE(copied.contains("kept.txt"));
  EXPECT_TRUE(copied.contains(HeldSafeDownload::kName) && copied.at(HeldSafeDownload::kName) == held.plain());
  std::set<std::string> recorded;
  for (const auto& [path, file] : files(id)) recorded.insert(path);
  EXPECT_EQ(recorded, (std::set<std::string>{HeldSafeDownload::kName, "kept.txt"}));
}

// A file at a Safe part file's name is never copied; a folder of such a name is, and so is a
// file whose name only looks like one.
TEST_F(BackupRun, OnlyFilesAtTheSafesPartNamesAreLeftOut) {
  Disk expected{{"files", "<folder>"}, {"folders", "<folder>"}};
  for (const auto& c : kPartNames) {
    const std::string name = c.name;
    write("files/" + name, "file");
    write("folders/" + name + "/inner.txt", "inner");
    expected["folders/" + name] = "<folder>";
    expected["folders/" + name + "/inner.txt"] = "inner";
    if (!c.download) expected["files/" + name] = "file";
  }
  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  EXPECT_EQ(disk("Docs"), expected);
  EXPECT_EQ(source(id).state, "ok");
}

TEST_F(BackupRun, ContentDecidesWhatIsUploadedAndDeletedFilesStayOnTheDisk) {
  write("same.txt", "unchanged");
  write("edited.txt", "version 1");
  write("deleted.txt", "keep me");
  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  ASSERT_EQ(source(id).state, "ok");

  touch(docs / "same.txt");                 // a new time, the same bytes
  write("edited.txt", "version 2");         // new bytes
  fs::remove(docs / "deleted.txt");
  server.reset_counts();
  run(id);

  EXPECT_EQ(uploads(), 1);
  EXPECT_EQ(disk("Docs"), (Disk{{"same.txt", "unchanged"}, {"edited.txt", "version 2"}, {"deleted.txt", "keep me"}}));
  EXPECT_EQ(disk_node("Docs/edited.txt")->versions.size(), 2u);
  auto rows = files(id);
  struct stat st {};
  ASSERT_EQ(stat((docs / "same.txt").c_str(), &st), 0);
  EXPECT_EQ(rows["same.txt"].mtime, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  EXPECT_TRUE(rows["deleted.txt"].gone);
  EXPECT_EQ(backup_counts(store_(), id), (BackupCounts{2, 18, 1}));

  // The file comes back with the same content: recorded again, not uploaded.
  write("deleted.txt", "keep me");
  server.reset_counts();
  run(id);
  EXPECT_EQ(uploads(), 0);
  EXPECT_FALSE(files(id)["deleted.txt"].gone);
  EXPECT_EQ(disk_node("Docs/deleted.txt")->versions.size(), 1u);
}

// A file of more than one copy piece is copied through a snapshot file in the temporary
// folder, a small one through memory; both reach the disk whole, and no copy is left behind.
TEST_F(BackupRun, LargeAndSmallFilesReachTheDiskWhole) {
  std::string large(2 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  write("large.bin", large);
  write("small.txt", "small");
  write("empty.txt", "");
  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  EXPECT_EQ(source(id).state, "ok");
  EXPECT_EQ(disk("Docs"), (Disk{{"large.bin", large}, {"small.txt", "small"}, {"empty.txt", ""}}));
  EXPECT_EQ(files(id)["large.bin"].size, static_cast<std::int64_t>(large.size()));
  EXPECT_FALSE(fs::exists(backup->temp_dir));
}

// Copies `live` files, then gives `changed` of them a new time (and adds `fresh` new files);
// whether the next run is held.
struct HoldCase {
  int live;
  int changed;
  int fresh;
  bool held;
};

TEST_F(BackupRun, MassChangeHoldCountsOnlyChangedCopiedFiles) {
  const HoldCase cases[] = {
      {100, 49, 0, false},  // fewer than 50 never hold
      {150, 50, 0, true},   // 50 of 150 is a third
      {151, 50, 0, false},  // 50 of 151 is less
      {10, 0, 60, false},   // new files never count
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.live) + " live, " + std::to_string(c.changed) + " changed");
    const fs::path folder = temp.path() / ("hold-" + std::to_string(c.live) + "-" + std::to_string(c.fresh));
    for (int i = 0; i < c.live; ++i) write_at(folder / ("f" + std::to_string(i)), "x");
    const std::int64_t id = add(folder);
    backup_cycle(*backup);
    ASSERT_EQ(source(id).state, "ok");

    for (int i = 0; i < c.changed; ++i) touch(folder / ("f" + std::to_string(i)));
    for (int i = 0; i < c.fresh; ++i) write_at(folder / ("new" + std::to_string(i)), "y");
    server.reset_counts();
    run(id);
    const BackupSource row = source(id);
    if (c.held) {
      EXPECT_EQ(row.state, "warning");
      EXPECT_EQ(row.message, texts::mass_change(c.changed));
      EXPECT_EQ(uploads(), 0);
    } else {
      EXPECT_EQ(row.state, "ok");
      EXPECT_EQ(uploads(), c.fresh);
    }
  }
}

TEST_F(BackupRun, HeldSourceWaitsRunKeepsTheHoldAndAllowReleasesOneRun) {
  for (int i = 0; i < 60; ++i) write("f" + std::to_string(i), "x");
  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  const auto last_ok = source(id).last_ok;
  for (int i = 0; i < 60; ++i) touch(docs / ("f" + std::to_string(i)));
  fs::remove(docs / "f59");
  run(id);
  ASSERT_EQ(source(id).state, "warning");
  EXPECT_EQ(source(id).last_ok, last_ok);
  EXPECT_FALSE(files(id)["f59"].gone);  // nothing is marked in a held run

  // A held source is never due on its own, and asking for a run meets the hold again.
  EXPECT_FALSE(is_due(source(id), false, now_secs() + 100 * 3600));
  run(id);
  EXPECT_EQ(source(id).state, "warning");

  // The user confirms: one run goes through and records the new times without uploads.
  server.reset_counts();
  backup_allow(*backup, id);
  backup_cycle(*backup);
  EXPECT_EQ(source(id).state, "ok");
  EXPECT_EQ(uploads(), 0);
  EXPECT_TRUE(files(id)["f59"].gone);
  std::lock_guard lock(backup->allowed_mutex);
  EXPECT_FALSE(backup->allowed.contains(id));
}

TEST_F(BackupRun, AReleaseIsKeptUntilTheHoldNeedsIt) {
  for (int i = 0; i < 60; ++i) write("f" + std::to_string(i), "x");
  const std::int64_t id = add(docs);
  backup_allow(*backup, id);
  backup_cycle(*backup);  // the first run: nothing was copied before, no hold
  for (int i = 0; i < 60; ++i) touch(docs / ("f" + std::to_string(i)));
  run(id);
  EXPECT_EQ(source(id).state, "ok");  // the release kept from before was used here
  for (int i = 0; i < 60; ++i) touch(docs / ("f" + std::to_string(i)));
  run(id);
  EXPECT_EQ(source(id).state, "warning");  // and only once
}

TEST_F(BackupRun, FilesHeldByAnotherProgramAreRetriedLaterAndTheRestIsCopied) {
  write("open.xlsx", "in use");
  write("free.txt", "free");
  const std::int64_t id = add(docs);
  {
    ForeignLock lock(docs / "open.xlsx");
    backup_cycle(*backup);
    const BackupSource row = source(id);
    EXPECT_EQ(row.state, "busy");
    EXPECT_EQ(row.message, "Файлов открыто в программах: 1. Скопируем, когда их закроют");
    EXPECT_EQ(row.last_ok, std::nullopt);
    EXPECT_EQ(disk("Docs"), (Disk{{"free.txt", "free"}}));
    EXPECT_FALSE(is_due(row, false, *row.last_run + 899));
    EXPECT_TRUE(is_due(row, false, *row.last_run + 900));
  }
  run(id);
  EXPECT_EQ(source(id).state, "ok");
  EXPECT_EQ(disk("Docs"), (Disk{{"free.txt", "free"}, {"open.xlsx", "in use"}}));
}

TEST_F(BackupRun, OpenBaseOfOneCGivesItsOwnTextAndKeepsTheLastCompleteCopy) {
  const fs::path base = temp.path() / "Buh";
  write_at(base / "1Cv8.1CD", "database");
  write_at(base / "1Cv8.cfl", "cache");
  const std::int64_t id = add(base, "1c", "Бухгалтерия");
  EXPECT_EQ(source(id).every_hours, 24);
  backup_cycle(*backup);
  const auto last_ok = source(id).last_ok;
  ASSERT_TRUE(last_ok.has_value());

  write_at(base / "1Cv8.1CD", "database, later");
  write_at(base / "1Cv8.cfl", "cache, later");
  ForeignLock lock(base / "1Cv8.1CD");
  write_at(base / "pair\uFFFD.txt", "one");
  write_at(base / "pair\xfe.txt", "the other, the same name on the disk");
  run(id);
  const BackupSource row = source(id);
  EXPECT_EQ(row.state, "busy");  // a held file wins over a failed one
  EXPECT_EQ(row.message, texts::kBaseOpen);
  EXPECT_EQ(row.last_ok, last_ok);
  EXPECT_EQ(disk("Бухгалтерия")["1Cv8.cfl"], "cache, later");
  EXPECT_EQ(disk("Бухгалтерия")["1Cv8.1CD"], "database");

  lock.release();
  run(id);
  EXPECT_EQ(source(id).state, "error");
  EXPECT_EQ(source(id).message, "Не скопировано файлов: 1. pair\uFFFD.txt: " + std::string(texts::kSameDiskName));
  EXPECT_GE(source(id).last_ok, last_ok);
  EXPECT_EQ(disk("Бухгалтерия")["1Cv8.1CD"], "database, later");
}

// Runs `step` once, on the worker's thread, when the run reports its first progress: after the
// first file of the run was uploaded and before the next one is read.
void after_first_upload(HookedDesktop& desktop, std::function<void()> step) {
  desktop.on_event = [step = std::move(step), done = false](std::string_view event, const std::string& payload) mutable {
    if (done || event != "backup" || json::parse(payload)["detail"] == "") return;
    done = true;
    step();
  };
}

// Something else is put in the place of a file or a folder between the walk and the copy. The
// copy reads beneath the source's folder without following links and takes regular files
// only: the item is counted as not copied, with its reason, and nothing from outside reaches
// the disk; a pipe does not hold the run.
TEST_F(BackupRun, ALinkOrPipePutInPlaceOfAnItemAfterTheWalkIsNotRead) {
  const fs::path outside = temp.path() / "outside";
  write_at(outside / "secret.txt", "outside the source");
  struct Case {
    std::string name;
    std::string item;  // what is replaced, after a.txt was uploaded
    std::function<void(const fs::path& item)> replace;
    std::string failed;  // the relative path reported
    std::string reason;
  };
  const Case cases[] = {
      {"file-link", "b.txt",
       [&](const fs::path& item) {
         fs::remove(item);
         fs::create_symlink(outside / "secret.txt", item);
       },
       "b.txt", "Путь проходит через символическую ссылку"},
      {"folder-link", "sub",
       [&](const fs::path& item) {
         fs::remove_all(item);
         fs::create_directory_symlink(outside, item);
       },
       "sub/secret.txt", "Путь проходит через символическую ссылку"},
      {"pipe", "b.txt",
       [](const fs::path& item) {
         fs::remove(item);
         ASSERT_EQ(mkfifo(item.c_str(), 0600), 0);
       },
       "b.txt", "Это не обычный файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp.path() / c.name;
    write_at(folder / "a.txt", "a");
    write_at(c.item == "sub" ? folder / "sub" / "secret.txt" : folder / c.item, "inside");
    const std::int64_t id = add(folder);
    after_first_upload(desktop, [&] { c.replace(folder / c.item); });

    // Should the run block on the pipe, a writer lets it go on so that the test ends.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (ended.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
      ADD_FAILURE() << "the run blocked on a pipe";
      const int fd = open((folder / c.item).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    backup_cycle(*backup);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_one();
    watchdog.join();
    desktop.on_event = nullptr;

    const BackupSource row = source(id);
    EXPECT_EQ(row.state, "error");
    EXPECT_EQ(row.message, "Не скопировано файлов: 1. " + c.failed + ": " + c.reason);
    const Disk on_disk = disk(c.name);
    EXPECT_EQ(on_disk.at("a.txt"), "a");
    EXPECT_FALSE(on_disk.contains(c.failed)) << on_disk.size();
    EXPECT_EQ(files(id).size(), 1u);
  }
}

// However deep the source, the walk holds a few folder handles: the run copies every file
// under a limit of open descriptors far below the depth.
TEST_F(BackupRun, ADeepTreeIsCopiedWhole) {
  constexpr int kDepth = 300;
  std::string deepest;
  for (int i = 0; i < kDepth; ++i) deepest += i == 0 ? "d" : "/d";
  write(deepest + "/bottom.txt", "at the bottom");
  write("d/d/side.txt", "on the side");
  const std::int64_t id = add(docs);

  {
    const DescriptorLimit limit(64);
    ASSERT_TRUE(limit.set());
    backup_cycle(*backup);
  }

  EXPECT_EQ(source(id).state, "ok") << source(id).message;
  const Disk on_disk = disk("Docs");
  EXPECT_EQ(on_disk.count(deepest + "/bottom.txt"), 1u);
  EXPECT_EQ(on_disk.count("d/d/side.txt"), 1u);
  EXPECT_EQ(files(id).size(), 2u);
}

// A folder that cannot be listed, or that can be listed but not searched (its entries cannot be
// looked at), ends the run "error" naming it once; the rest is copied, and the files copied
// from it before, also those in its subfolders, are not taken for deleted.
TEST_F(BackupRun, AFolderThatCannotBeListedEndsTheRunInErrorNamingIt) {
  write("a/locked/secret.txt", "copied while it could be read");
  write("a/locked/inner/deep.txt", "copied too");
  write("open/visible.txt", "visible");
  const std::int64_t id = add(docs);
  backup_cycle(*backup);
  ASSERT_EQ(source(id).state, "ok");

  const struct {
    const char* name;
    fs::perms mode;
  } cases[] = {
      {"cannot be listed", fs::perms::none},
      {"listed, not searched", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string added = std::string("open/new ") + c.name + ".txt";
    write(added, "new");
    fs::permissions(docs / "a/locked", c.mode);
    bool can_test = false;
    std::thread([&] {
      if (!drop_permission_override()) return;
      struct stat st;
      if (stat((docs / "a/locked/secret.txt").c_str(), &st) == 0) return;
      can_test = true;
      run(id);
    }).join();
    fs::permissions(docs / "a/locked", fs::perms::owner_all);
    if (!can_test) GTEST_SKIP() << "this process cannot give up its right to read every folder";

    const BackupSource row = source(id);
    EXPECT_EQ(row.state, "error");
    EXPECT_EQ(row.message, "Не скопировано файлов: 1. Папка a/locked не читается: Permission denied");
    EXPECT_EQ(disk("Docs")[added], "new");
    const auto copied = files(id);
    EXPECT_FALSE(copied.at("a/locked/secret.txt").gone);
    EXPECT_FALSE(copied.at("a/locked/inner/deep.txt").gone);
    run(id);
    ASSERT_EQ(source(id).state, "ok") << source(id).message;
  }
}

// A name that is not UTF-8 is read by its own bytes and goes to the disk converted (U+FFFD in
// place of the bad bytes). Two local names that meet at one disk name never overwrite each
// other: the one that is its disk name is copied, the other is reported, every run.
TEST_F(BackupRun, NamesThatAreNotUtf8AreCopiedUnderTheirDiskNames) {
  write("bad\xff.txt", "a Linux name");
  write("dir\xfe/inner.txt", "inside a folder of such a name");
  write("pair\uFFFD.txt", "the real name");
  write("pair\xfe.txt", "bytes that read the same");
  const std::int64_t id = add(docs);
  backup_cycle(*backup);

  const std::string taken = "Не скопировано файлов: 1. pair\uFFFD.txt: " + std::string(texts::kSameDiskName);
  EXPECT_EQ(source(id).state, "error");
  EXPECT_EQ(source(id).message, taken);
  EXPECT_EQ(disk("Docs"), (Disk{{"bad\uFFFD.txt", "a Linux name"},
                                {"dir\uFFFD", "<folder>"},
                                {"dir\uFFFD/inner.txt", "inside a folder of such a name"},
                                {"pair\uFFFD.txt", "the real name"}}));
  const auto rows = files(id);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows.contains("bad\uFFFD.txt") && rows.contains("dir\uFFFD/inner.txt") && rows.contains("pair\uFFFD.txt"));

  // Nothing changed: nothing is uploaded, and the other file still does not pass for the first.
  touch(docs / "pair\xfe.txt");
  server.reset_counts();
  run(id);
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(source(id).message, taken);
  EXPECT_EQ(disk_node("Docs/pair\uFFFD.txt")->versions.size(), 1u);
  EXPECT_FALSE(files(id).at("bad\uFFFD.txt").gone);
}

TEST_F(BackupRun, MissingFolderReportsAndChangesNothingOnTheDisk) {
  write("a.txt", "a");
  const std::int64_t id = add(docs);
  fs::remove_all(docs);
  server.reset_counts();
  backup_cycle(*backup);
  const BackupSource row = source(id);
  EXPECT_EQ(row.state, "error");
  EXPECT_EQ(row.message, texts::kFolderUnavailable);
  EXPECT_EQ(row.last_ok, std::nullopt);
  EXPECT_TRUE(server.request_counts().empty());
  EXPECT_TRUE(server.live_nodes(personal()).empty());
}

TEST_F(BackupRun, ServerFailuresEndTheRunWithTheirState) {
  struct Case {
    devserver::Fault fault;
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {{.method = "POST", .path_prefix = "/uploads", .status = 500, .body = R"({"detail":"Диск переполнен"})"},
       "error", "Диск переполнен"},
      // Twice: the client sends a request again once when a reused connection closes.
      {{.method = "POST", .path_prefix = "/folders", .action = devserver::FaultAction::Close, .times = 2}, "offline",
       std::string(texts::kNoConnection)},
      {{.method = "POST", .path_prefix = "/folders", .status = 401}, "offline", std::string(texts::kLoginNeeded)},
  };
  write("a.txt", "a");
  const std::int64_t id = add(docs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.message);
    server.add_fault(c.fault);
    run(id);
    const BackupSource row = source(id);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.message, c.message);
    EXPECT_EQ(row.last_ok, std::nullopt);
    EXPECT_FALSE(fs::exists(backup->temp_dir));
    server.clear_faults();
  }
  run(id);
  EXPECT_EQ(source(id).state, "ok");
}

TEST_F(BackupRun, ConflictOfOneFileCountsAsNotCopied) {
  write("a.txt", "a");
  write("b.txt", "b");
  const std::int64_t id = add(docs);
  server.add_fault({.method = "POST", .path_prefix = "/uploads", .status = 409, .body = R"({"detail":"Занято"})"});
  backup_cycle(*backup);
  const BackupSource row = source(id);
  EXPECT_EQ(row.state, "error");
  EXPECT_EQ(row.message, "Не скопировано файлов: 1. a.txt: Занято");
  EXPECT_TRUE(row.last_ok.has_value());
  EXPECT_EQ(disk("Docs"), (Disk{{"b.txt", "b"}}));
}

TEST_F(BackupRun, TemporaryFolderThatCannotBeMadeIsAnError) {
  write("a.txt", "a");
  const std::int64_t id = add(docs);
  std::ofstream(temp.path() / "blocker") << "a file where a folder belongs";
  auto blocked = std::make_shared<Backup>(temp.path() / "blocker" / "tmp", shared);
  backup_cycle(*blocked);
  EXPECT_EQ(source(id).state, "error");
  EXPECT_EQ(source(id).message, "Временная папка: Not a directory");
  EXPECT_EQ(uploads(), 0);
}

TEST_F(BackupRun, RemovingASourceStopsItsRunBeforeTheNextFile) {
  write("a.txt", "a");
  write("b.txt", "b");
  write("c.txt", "c");
  const std::int64_t id = add(docs);
  server.add_fault({.method = "PUT", .path_prefix = "/uploads", .action = devserver::FaultAction::Delay,
                    .delay = std::chrono::milliseconds(800)});
  std::thread remover([&] {
    while (uploads() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    backup_remove(*backup, id);
  });
  backup_cycle(*backup);
  remover.join();
  EXPECT_EQ(uploads(), 1);
  EXPECT_FALSE(get_backup_source(store_(), id).has_value());
  EXPECT_TRUE(list_backup_files(store_(), id).empty());
  // No final record: the progress line of the stopped run stays until another run ends.
  EXPECT_EQ(backup_events().back()["sources"], json::array());
  std::lock_guard lock(backup->detail_mutex);
  EXPECT_EQ(backup->detail, "Docs: a.txt (1 из 3), 100%");
}

TEST_F(BackupRun, WokenLoopRunsANewSourceAtOnce) {
  write("a.txt", "a");
  std::jthread loop([&](std::stop_token stop) { backup_loop(wake.receiver, backup, BackupTimings{}, stop); });
  const std::int64_t id = add(docs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (source(id).state != "ok" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(source(id).state, "ok");
}

TEST_F(BackupRun, LoggedOutCycleRunsNothing) {
  write("a.txt", "a");
  const std::int64_t id = add(docs);
  {
    std::lock_guard lock(shared->api_mutex);
    shared->api.reset();
  }
  backup_cycle(*backup);
  EXPECT_EQ(source(id).state, "waiting");
  EXPECT_EQ(source(id).last_run, std::nullopt);
}

TEST(BackupDue, RuleTable) {
  struct Case {
    std::string state;
    std::optional<std::int64_t> last_run;
    std::int64_t every_hours;
    bool requested;
    std::int64_t now;
    bool due;
  };
  const Case cases[] = {
      {"waiting", std::nullopt, 24, false, 0, true},  // never ran
      {"warning", 1000, 1, true, 1000, true},         // asked for, even held
      {"warning", 1000, 1, false, 1000 + 86400, false},
      {"ok", 1000, 1, false, 1000 + 3599, false},
      {"ok", 1000, 1, false, 1000 + 3600, true},
      {"waiting", 1000, 4, false, 1000 + 4 * 3600, true},
      {"busy", 1000, 24, false, 1000 + 899, false},
      {"busy", 1000, 24, false, 1000 + 900, true},
      {"error", 1000, 24, false, 1000 + 900, true},
      {"offline", 1000, 24, false, 1000 + 900, true},
      {"running", 1000, 24, false, 1000 + 900, true},  // left over when the program ended
      {"Running", 1000, 1, false, 1000 + 900, false},  // states compare exactly
  };
  for (const Case& c : cases) {
    BackupSource source;
    source.state = c.state;
    source.last_run = c.last_run;
    source.every_hours = c.every_hours;
    EXPECT_EQ(is_due(source, c.requested, c.now), c.due) << c.state << " at " << c.now;
  }
}

}  // namespace
}  // namespace orvella::test
