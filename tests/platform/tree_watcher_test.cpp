/*
 * Exercises TreeWatcher on a temporary folder of the real file system. Each test starts a watcher
 * on the fixture's root with a Reports collector as its callback. It then changes files or folders
 * and blocks until their full paths appear among the reports. Reports keeps every reported path
 * and error under one mutex and wakes waiters through a condition variable. It can also park the
 * watcher's own thread inside the callback, which lets a test overflow the kernel's event queue.
 */
#include "platform/tree_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/test_support.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the watcher's reports; optionally holds the watcher's thread in its callback.
class Reports {
 public:
  // The lambda captures this, so Reports must outlive the watcher. Each test's watcher is a local
  // of the test body, so it is destroyed before the fixture's reports_.
  TreeWatcher::Callback callback() {
    return [this](const WatchReport& report) {
      std::unique_lock lock(mutex_);
      // A report is either a batch of paths or an error text. Both are appended in arrival order
      // so later checks can search them.
      if (report) {
        for (const auto& path : report->paths) paths_.push_back(path);
      } else {
        errors_.push_back(report.error());
      }
      // Waiters are woken before this thread may park, so a path appended here reaches the test
      // even while hold_ keeps the watcher inside the callback.
      changed_.notify_all();
      // While hold_ is true the watcher's thread waits here with the mutex released. hold(false)
      // notifies it to re-check and return.
      changed_.wait(lock, [this] { return !hold_; });
    };
  }

  // The predicate is checked before any wait, so a path reported earlier counts at once. The call
  // returns false only if the limit passes with no equal path reported.
  bool wait_for(const fs::path& path, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::ranges::find(paths_, path) != paths_.end(); });
  }

  bool seen(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    return std::ranges::find(paths_, path) != paths_.end();
  }

  bool seen_under(const fs::path& folder) {
    const std::lock_guard lock(mutex_);
    // Matches by raw string prefix of the native path, not by path components.
    return std::ranges::any_of(paths_, [&](const fs::path& p) { return p.native().starts_with(folder.native()); });
  }

  void hold(bool on) {
    const std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }

  // Returns a copy taken under the lock, so the caller can iterate while the watcher keeps
  // appending.
  std::vector<fs::path> paths() {
    const std::lock_guard lock(mutex_);
    return paths_;
  }

  std::vector<std::string> errors() {
    const std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<fs::path> paths_;
  std::vector<std::string> errors_;
  bool hold_ = false;
};

// The temporary stream is closed at the end of the statement, so the change is complete before the
// next step runs.
void write_file(const fs::path& path, const std::string& content = "x") { std::ofstream(path) << content; }

class TreeWatcherTest : public ::testing::Test {
 protected:
  // unwatched is passed on as the folder name to leave out. On a start error this adds a non-fatal
  // failure with the text and returns nullptr.
  std::unique_ptr<TreeWatcher> start(std::string unwatched = {}) {
    auto watcher = TreeWatcher::start(root_.path(), reports_.callback(), std::move(unwatched));
    if (!watcher) ADD_FAILURE() << watcher.error();
    return watcher ? std::move(*watcher) : nullptr;
  }
  test::TempFolder root_;
  Reports reports_;
};

TEST_F(TreeWatcherTest, ReportsSavedFilesByFullPath) {
  fs::create_directories(root_.path() / "a" / "b");
  auto watcher = start();
  write_file(root_.path() / "top.txt");
  EXPECT_TRUE(reports_.wait_for(root_.path() / "top.txt"));
  write_file(root_.path() / "a" / "b" / "deep.txt");
  EXPECT_TRUE(reports_.wait_for(root_.path() / "a" / "b" / "deep.txt"));
  fs::remove(root_.path() / "top.txt");
  // The removal of top.txt is not awaited. Only the rename's destination must be reported under
  // its new full path.
  fs::rename(root_.path() / "a" / "b" / "deep.txt", root_.path() / "a" / "moved.txt");
  EXPECT_TRUE(reports_.wait_for(root_.path() / "a" / "moved.txt"));
  EXPECT_TRUE(reports_.errors().empty());
}

TEST_F(TreeWatcherTest, WatchesFoldersCreatedWhileWatching) {
  auto watcher = start();
  // Made at once, so the inner folders usually exist before their parent's watch does.
  const fs::path deep = root_.path() / "x" / "y" / "z";
  fs::create_directories(deep);
  write_file(deep / "early.txt");
  EXPECT_TRUE(reports_.wait_for(deep / "early.txt"));
  // Waiting for deep itself before writing late.txt makes the late file exercise the watch set up
  // after the folder appeared.
  ASSERT_TRUE(reports_.wait_for(deep));
  write_file(deep / "late.txt");
  EXPECT_TRUE(reports_.wait_for(deep / "late.txt"));
}

TEST_F(TreeWatcherTest, FollowsFoldersMovedInsideTheTree) {
  fs::create_directories(root_.path() / "old" / "inner");
  auto watcher = start();
  fs::rename(root_.path() / "old", root_.path() / "new");
  ASSERT_TRUE(reports_.wait_for(root_.path() / "new"));
  write_file(root_.path() / "new" / "inner" / "f.txt");
  EXPECT_TRUE(reports_.wait_for(root_.path() / "new" / "inner" / "f.txt"));
  // No report may carry the stale old/ prefix once the folder is renamed.
  EXPECT_FALSE(reports_.seen(root_.path() / "old" / "inner" / "f.txt"));
}

TEST_F(TreeWatcherTest, DoesNotFollowLinkedFolders) {
  test::TempFolder outside;
  fs::create_directory_symlink(outside.path(), root_.path() / "link");
  auto watcher = start();
  write_file(outside.path() / "f.txt");
  // Reports come in order: once the marker is in, the outside change would have been too.
  write_file(root_.path() / "marker");
  ASSERT_TRUE(reports_.wait_for(root_.path() / "marker"));
  EXPECT_FALSE(reports_.seen_under(root_.path() / "link"));
  EXPECT_FALSE(reports_.seen_under(outside.path()));
}

TEST_F(TreeWatcherTest, FoldersOfTheLeftOutNameAreNeitherWatchedNorReported) {
  const fs::path& root = root_.path();
  fs::create_directories(root / "skip" / "inner");
  fs::create_directories(root / "a" / "skip");
  fs::create_directories(root / "d");
  auto watcher = start("skip");
  write_file(root / "skip" / "f");
  write_file(root / "skip" / "inner" / "f");
  write_file(root / "a" / "skip" / "f");
  // Made while watching, directly and inside a new folder.
  fs::create_directories(root / "b" / "skip");
  write_file(root / "b" / "skip" / "f");
  fs::create_directories(root / "a" / "skip" / "deeper");
  write_file(root / "a" / "skip" / "deeper" / "f");
  // A watched folder moved in under the name is left out from then on; a left-out folder
  // moved away from it is watched.
  fs::create_directories(root / "c");
  // Waiting for c first ensures it is watched before it moves under a folder named skip.
  ASSERT_TRUE(reports_.wait_for(root / "c"));
  fs::rename(root / "c", root / "d" / "skip");
  fs::rename(root / "skip", root / "kept");
  ASSERT_TRUE(reports_.wait_for(root / "kept"));
  write_file(root / "d" / "skip" / "f");
  write_file(root / "kept" / "after");
  ASSERT_TRUE(reports_.wait_for(root / "kept" / "after"));

  for (const fs::path& path : reports_.paths()) {
    // Finding over a path walks its components, so any reported path with a component equal to
    // skip, at any depth, fails.
    EXPECT_TRUE(std::ranges::find(path, fs::path("skip")) == path.end()) << path;
  }
  EXPECT_TRUE(reports_.errors().empty());
}

TEST_F(TreeWatcherTest, ALostQueueReportsTheRootAndKeepsWatching) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limit_file >> limit;
  // The test skips when the limit cannot be read, or when overflowing it would take more than
  // 100000 writes.
  if (limit <= 0 || limit > 100'000) GTEST_SKIP() << "max_queued_events is " << limit;
  auto watcher = start();
  // Hold the watcher's thread in its callback while more changes happen than the queue holds.
  reports_.hold(true);
  write_file(root_.path() / "first");
  // first is reported, and then the callback parks. Every later change piles up in the kernel's
  // queue.
  ASSERT_TRUE(reports_.wait_for(root_.path() / "first"));
  const fs::path a = root_.path() / "a", b = root_.path() / "b";
  write_file(a);
  write_file(b);
  // Alternating between two files, so that the kernel cannot merge consecutive events.
  for (long i = 0; i <= limit; ++i) fs::last_write_time(i % 2 ? a : b, fs::file_time_type::clock::now());
  fs::create_directories(root_.path() / "made" / "during");
  reports_.hold(false);
  // After the overflow the root path itself is reported in place of the lost paths.
  EXPECT_TRUE(reports_.wait_for(root_.path()));
  // Folders made while changes were lost are watched too.
  write_file(root_.path() / "made" / "during" / "f.txt");
  EXPECT_TRUE(reports_.wait_for(root_.path() / "made" / "during" / "f.txt"));
}

TEST_F(TreeWatcherTest, ADeletedRootIsReportedAndEndsWatching) {
  fs::create_directories(root_.path() / "sub");
  auto watcher = start();
  EXPECT_TRUE(watcher->watching());
  fs::remove_all(root_.path());
  EXPECT_TRUE(reports_.wait_for(root_.path()));
  // Polls up to 100 times at 10 ms, about one second, for watching() to turn false.
  for (int i = 0; i < 100 && watcher->watching(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(watcher->watching());
}

TEST(TreeWatcher, FailsToStartOnAMissingFolder) {
  const auto watcher = TreeWatcher::start("/nonexistent-orvella-folder", [](const WatchReport&) {});
  ASSERT_FALSE(watcher.has_value());
  // The error is the system's reason as plain text.
  EXPECT_EQ(watcher.error(), "No such file or directory");
}

TEST_F(TreeWatcherTest, StopsPromptly) {
  auto watcher = start();
  const auto before = std::chrono::steady_clock::now();
  // reset() runs the destructor, and the check bounds how long it blocks.
  watcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

}  // namespace
}  // namespace orvella
