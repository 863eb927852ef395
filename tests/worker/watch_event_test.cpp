#include "engine/worker.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/tree_names.hpp"
#include "platform/system.hpp"
#include "support/private_mounts.hpp"
#include "support/test_support.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// What a sync folder's watcher reports, gathered as it comes: the paths of its events and the
// number of its error reports.
class Reported {
 public:
  std::function<void(const WatchReport&)> callback() {
    return [this](const WatchReport& report) {
      const std::lock_guard lock(mutex_);
      if (report) {
        paths_.insert(report->paths.begin(), report->paths.end());
      } else {
        ++errors_;
      }
      came_.notify_all();
    };
  }
  // Whether `path` is reported within 10 s.
  bool comes(const fs::path& path) {
    std::unique_lock lock(mutex_);
    return came_.wait_for(lock, std::chrono::seconds(10), [&] { return paths_.contains(path); });
  }
  std::set<fs::path> paths() {
    const std::lock_guard lock(mutex_);
    return paths_;
  }
  std::size_t errors() {
    const std::lock_guard lock(mutex_);
    return errors_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    paths_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable came_;
  std::set<fs::path> paths_;
  std::size_t errors_ = 0;
};

struct WatchCase {
  std::string name;
  WatchReport report;
  std::size_t wakes;
};

TEST(OnWatchEvent, WakesOnceAtTheFirstPathOutsideTheServiceFolder) {
  const std::vector<WatchCase> cases = {
      {"error report", std::unexpected(std::string("watch failed")), 0},
      {"no path", WatchEvent{}, 0},
      {"part file in the service folder", WatchEvent{{"/home/ann/Orvella/.orvella/tmp/5-7.part"}}, 0},
      {"service folder itself", WatchEvent{{"/home/ann/Orvella/.orvella"}}, 0},
      {"company service folder", WatchEvent{{"/home/ann/Orvella/Файлы компании/.orvella/tmp/x.part"}}, 0},
      {"sync folder below a service folder", WatchEvent{{"/home/.orvella/Orvella/report.txt"}}, 0},
      {"plain file", WatchEvent{{"/home/ann/Orvella/report.txt"}}, 1},
      {"service file then a plain file",
       WatchEvent{{"/home/ann/Orvella/.orvella/tmp/1-1.part", "/home/ann/Orvella/a.txt",
                   "/home/ann/Orvella/b.txt"}},
       1},
      {"names that only look alike", WatchEvent{{"/home/ann/Orvella/.orvella-old/a", "/home/ann/Orvella/x.orvella"}}, 1},
      {"the sync folder itself (an overflow)", WatchEvent{{"/home/ann/Orvella"}}, 1},
  };
  for (const WatchCase& c : cases) {
    WakeChannel channel = WakeChannel::create();
    on_watch_event(channel.sender, c.report);
    EXPECT_EQ(channel.receiver.drain(), c.wakes) << c.name;
  }
}

// A download writes its part file in 8 KiB pieces inside ".orvella/tmp": the watcher of the sync
// folder must not even report them, let alone wake the worker for each. The service folder of
// the company tree, and one made after watching started (as the first sync makes it), count too.
TEST(SyncFolderWatcher, WritesInTheServiceFoldersReportNothing) {
  const test::TempFolder temp;
  const fs::path root = temp.path();
  const std::string service(kServiceFolder);
  const std::string company(kCompanyFolder);
  fs::create_directories(root / service / "tmp");
  fs::create_directories(root / company);

  Reported reported;
  auto watcher = watch_sync_folder(root, reported.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  fs::create_directories(root / company / service / "tmp");

  const std::string piece(8192, 'x');
  for (const fs::path& tmp : {root / service / "tmp", root / company / service / "tmp"}) {
    const fs::path part = tmp / "5-7.part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
    ::close(fd);
    fs::rename(part, tmp / "5-7.done");
  }

  // Reports come in order: once the note is in, the writes before it would have been too.
  const fs::path note = root / "заметка.txt";
  std::ofstream(note) << "hello";
  ASSERT_TRUE(reported.comes(note));
  EXPECT_EQ(reported.paths(), std::set<fs::path>{note});
  EXPECT_EQ(reported.errors(), 0u);
}

// Folders the scan never enters are not watched either, wherever they lie: the program's data
// folder and the Trash shown inside by bind mounts (every pass writes its cursor to the data
// folder, which would wake the next pass for ever), and the system's own folders at the top of
// a disk mounted inside or of a folder bound inside from the same file system, the Trash there
// included when it is made after watching started.
TEST(SyncFolderWatcher, WritesInTheFoldersTheScanNeverEntersReportNothing) {
  if (const auto reason = test::mounts_unavailable()) GTEST_SKIP() << *reason;
  const test::TempFolder temp(test::disk_base());
  const fs::path root = temp.path() / "Orvella";
  const fs::path data = app_data_dir().value();
  const fs::path trash = trash_dir().value();
  for (const fs::path& folder :
       {root / "Данные", root / "Общее", root / "Диск", root / "Связанная", temp.path() / "Elsewhere", data,
        trash / "files"}) {
    fs::create_directories(folder);
  }
  auto data_shown = test::Mount::bind(data, root / "Данные");
  if (!data_shown) GTEST_SKIP() << data_shown.error();
  auto share_shown = test::Mount::bind(data.parent_path(), root / "Общее");
  auto disk = test::Mount::ext4(temp.path() / "disk.img", root / "Диск");
  auto bound = test::Mount::bind(temp.path() / "Elsewhere", root / "Связанная");
  ASSERT_TRUE(share_shown.has_value()) << share_shown.error();
  ASSERT_TRUE(bound.has_value()) << bound.error();
  if (!disk) GTEST_SKIP() << disk.error();

  Reported reported;
  auto watcher = watch_sync_folder(root, reported.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error();

  std::ofstream(data / "state.db-wal") << "a cursor";
  std::ofstream(trash / "files" / "old.txt") << "trashed";
  std::ofstream(root / "Диск" / "lost+found" / "#12") << "found";
  fs::create_directories(root / "Диск" / ".Trash-1000" / "files");
  std::ofstream(root / "Диск" / ".Trash-1000" / "files" / "x.txt") << "trashed on the disk";
  fs::create_directories(root / "Связанная" / ".Trash-1000" / "files");
  std::ofstream(root / "Связанная" / ".Trash-1000" / "files" / "y.txt") << "trashed in the bound folder";

  const fs::path note = root / "Диск" / "заметка.txt";
  std::ofstream(note) << "hello";
  ASSERT_TRUE(reported.comes(note));
  EXPECT_EQ(reported.paths(), std::set<fs::path>{note});
  fs::remove(trash / "files" / "old.txt");  // the home Trash is shared by the binary's tests
}

// A disk unplugged from its folder inside and plugged in again: no event came for the bare
// folder left in its place or for the disk once back, and neither was watched after.
TEST(SyncFolderWatcher, ADiskUnpluggedAndPluggedInAgainIsWatchedAsItComes) {
  if (const auto reason = test::mounts_unavailable()) GTEST_SKIP() << *reason;
  const test::TempFolder temp(test::disk_base());
  const fs::path root = temp.path() / "Orvella";
  const fs::path disk = root / "Диск2";
  const fs::path image = temp.path() / "disk.img";
  fs::create_directories(disk);
  auto mounted = test::Mount::ext4(image, disk);
  if (!mounted) GTEST_SKIP() << mounted.error();
  std::optional<test::Mount> plugged(std::move(*mounted));

  Reported reported;
  auto watcher = watch_sync_folder(root, reported.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  // Whether `path` is reported after `act` runs.
  const auto reports = [&](const fs::path& path, const std::function<void()>& act) {
    reported.clear();
    act();
    return reported.comes(path);
  };

  EXPECT_TRUE(reports(disk, [&] { plugged.reset(); })) << "the unplugging";
  EXPECT_TRUE(reports(disk / "на папке.txt", [&] { std::ofstream(disk / "на папке.txt") << "bare"; }));
  EXPECT_TRUE(reports(disk, [&] {
    auto again = test::Mount::again(image, disk);
    ASSERT_TRUE(again.has_value()) << again.error();
    plugged.emplace(std::move(*again));
  })) << "the plugging in";
  EXPECT_TRUE(reports(disk / "на диске.txt", [&] { std::ofstream(disk / "на диске.txt") << "disk"; }));
  EXPECT_TRUE((*watcher)->watching());
}

}  // namespace
}  // namespace orvella
