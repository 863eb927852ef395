#include "engine/worker.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orvella {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace orvella
