// Watching a folder tree for changes with inotify: the sync worker keeps one watcher on the sync
// folder and is woken by its reports. Every directory of the tree gets a watch, directories that
// appear are watched (and scanned) as they come, and so are the folders that a file system
// mounted or unmounted in the tree puts in place; links are not followed. Left out with all they
// hold: folders of one name chosen by the caller, folders the caller names by identity, and the
// folders the system keeps at the top of a mount in the tree (volume_folders.hpp).
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_identity.hpp"

namespace orvella {

// The paths that changed (absolute: the root joined with the path below it), in the order first
// reported, each once. A lost queue of changes (an inotify overflow) is reported as the root.
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
};

// Either an event or the text of a failure that happened while watching.
using WatchReport = std::expected<WatchEvent, std::string>;

class TreeWatcher {
 public:
  // Run on the watcher's own thread for every report; it must not throw and must not destroy
  // the watcher.
  using Callback = std::function<void(const WatchReport&)>;

  // Watches `root` and everything below it, except the folders named `unwatched` (none when
  // empty) anywhere below the root, the folders `closed` whatever path leads to them, and the
  // system's own folders at the top of a file system: such a folder gets no watch and is never
  // reported, nor is anything in it, so busy writes there cost nothing. Fails with the system's
  // text when the root (or, for lack of watches, any folder below it) cannot be watched.
  static std::expected<std::unique_ptr<TreeWatcher>, std::string> start(const std::filesystem::path& root,
                                                                       Callback callback,
                                                                       std::string unwatched = {},
                                                                       std::vector<FileId> closed = {});

  // Stops watching; returns promptly, after the callback in progress (if any) has returned.
  ~TreeWatcher();
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // False once the root itself was deleted or moved away (reported as an event naming the root)
  // or watching failed: such a watcher sees nothing more and should be replaced.
  bool watching() const { return watching_.load(); }

 private:
  struct State;
  TreeWatcher(std::unique_ptr<State> state);
  void run();

  std::unique_ptr<State> state_;
  std::atomic<bool> watching_{true};
  std::thread thread_;
};

}  // namespace orvella
