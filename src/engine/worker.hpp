// The sync worker: one long-lived thread that keeps the sync folder and the disk in step.
// It watches the folder, and whenever it is woken (by the watcher or a command) or the wait
// runs out, it runs one sync cycle and publishes its outcome as `Status`. Set-up starts it.
#pragma once

#include "engine/shared.hpp"
#include "engine/wake.hpp"
#include "platform/tree_watcher.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace orvella {

// How long the worker waits for a wake between cycles, and the pause after which it discards
// the wakes that arrived meanwhile. Tests shorten them; the program uses the defaults.
struct EngineTimings {
  std::chrono::nanoseconds wait = std::chrono::seconds(30);
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1500);
};

// The thread's entry: runs engine_loop with the default timings until the process ends.
void engine_thread(WakeSender sender, WakeReceiver receiver, std::shared_ptr<Shared> shared);

// The loop itself. It returns only when `stop` is requested (tests); a stop request also
// wakes it.
void engine_loop(WakeSender sender, WakeReceiver receiver, std::shared_ptr<Shared> shared,
                 EngineTimings timings, std::stop_token stop);

// The watcher of the sync folder with `callback`: the service folders ".orvella" (the sync
// folder's and the company tree's, where downloads are written) are not watched at all, nor are
// the folders the scan never enters (the program's data folder and the Trash shown inside, the
// system's folders at the top of a file system), where the program's own writes would wake it
// again and again.
std::expected<std::unique_ptr<TreeWatcher>, std::string> watch_sync_folder(const std::filesystem::path& folder,
                                                                          TreeWatcher::Callback callback);

// The file watcher's callback: wakes the worker for any change outside ".orvella".
void on_watch_event(const WakeSender& sender, const WatchReport& report);

}  // namespace orvella
