// The headless bridge's command line, its event hub and the tray menu's actions.
#include <gtest/gtest.h>

#include <thread>

#include "shell/headless/bridge_options.hpp"
#include "shell/headless/event_hub.hpp"
#include "shell/tray_menu.hpp"
#include "support/test_support.hpp"
#include "store/store.hpp"
#include "support/recording_desktop.hpp"

namespace orvella::test {
namespace {

using headless::parse_bridge_options;
using namespace std::chrono_literals;

TEST(BridgeOptions, OnlyLoopbackAndKnownStores) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::uint16_t> port;  // none: refused
    bool memory = false;
    bool page = false;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"--listen", "127.0.0.1:8080"}, 8080},
      {{"--listen", "127.0.0.1:0", "--credentials", "memory"}, 0, true},
      {{"--credentials", "secret-service"}, 0},
      {{"--listen", "0.0.0.0:8080"}, std::nullopt},
      {{"--listen", "localhost:8080"}, std::nullopt},
      {{"--listen", "127.0.0.10:8080"}, std::nullopt},
      {{"--listen", "[::1]:8080"}, std::nullopt},
      {{"--listen", "127.0.0.1:65536"}, std::nullopt},
      {{"--listen", "127.0.0.1:"}, std::nullopt},
      {{"--listen", "127.0.0.1:80x"}, std::nullopt},
      {{"--listen"}, std::nullopt},
      {{"--credentials", "file"}, std::nullopt},
      {{"--page"}, 0, false, true},
      {{"--page", "--listen", "127.0.0.1:9"}, 9, false, true},
      {{"--listen", "127.0.0.1:9", "--page"}, 9, false, true},
      {{"--listen", "--page"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto options = parse_bridge_options(c.args);
    // The trace shows at most the first two arguments, which is enough to tell the cases apart.
    SCOPED_TRACE(c.args.empty() ? "none" : std::string(c.args[0]) + " " + (c.args.size() > 1 ? std::string(c.args[1]) : ""));
    // A refused case has no port in its table row, so a value being present must match on both
    // sides.
    ASSERT_EQ(options.has_value(), c.port.has_value());
    if (options) {
      EXPECT_EQ(options->port, *c.port);
      EXPECT_EQ(options->memory_credentials, c.memory);
      EXPECT_EQ(options->page, c.page);
    }
  }
}

// An event published before subscribe() is not delivered. Each subscriber receives every later
// event, in publish order, framed as "event: <name>\ndata: <payload>\n\n".
TEST(EventHub, EveryListenerGetsLaterEventsInOrder) {
  headless::EventHub hub;
  hub.publish("status", "{\"before\":1}");
  auto first = hub.subscribe();
  auto second = hub.subscribe();
  // Publishing from a second thread while both listeners read shows that next() waits, up to its
  // timeout, for an event to arrive.
  std::thread sender([&] {
    for (int i = 0; i < 50; ++i) hub.publish("status", "{\"n\":" + std::to_string(i) + "}");
  });
  for (auto* listener : {&first, &second}) {
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ((*listener)->next(5s), "event: status\ndata: {\"n\":" + std::to_string(i) + "}\n\n");
    }
    // Once all 50 events are read, next() returns nullopt after the short timeout instead of
    // blocking.
    EXPECT_EQ((*listener)->next(10ms), std::nullopt);
  }
  sender.join();
  // Destroying the handle returned by subscribe() leaves a dead listener in the hub. The next
  // publish must skip it and still reach the first listener.
  second.reset();
  hub.publish("backup", "{}");  // a listener that went away is dropped
  EXPECT_EQ(first->next(1s), "event: backup\ndata: {}\n\n");
}

// RecordingDesktop captures the paths and addresses opened and the exit codes requested, so each
// menu action can be checked without a real desktop.
TEST(TrayMenu, ItemsRunTheirActions) {
  TempFolder dir;
  RecordingDesktop desktop;
  auto store = open_store(dir.path() / "state.db");
  auto company = open_store(dir.path() / "company.db");
  ASSERT_TRUE(store && company);
  Status first;
  first.state = "login";
  Core core;
  // The shared state is built with no API client and a "login" status; the actions checked here
  // need neither.
  core.shared = std::make_shared<Shared>(desktop, std::move(*store), std::move(*company), std::optional<Api>{}, first);
  int shown = 0;
  const auto show = [&] { ++shown; };

  on_tray_menu(desktop, core, "folder", show);  // no folder chosen: nothing visible
  // "web" opens the service's web address and "open" calls the show callback. "Quit" with a
  // capital letter does nothing, so action names are matched case-sensitively.
  on_tray_menu(desktop, core, "web", show);
  on_tray_menu(desktop, core, "open", show);
  on_tray_menu(desktop, core, "Quit", show);
  EXPECT_TRUE(desktop.opened_paths().empty());
  EXPECT_EQ(desktop.opened_urls(), std::vector<std::string>{"https://disk.orvella.ru/"});
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(desktop.exit_codes().empty());

  // Once a folder is saved in the config, "folder" opens that path, and lowercase "quit" requests
  // exit code 0.
  set_config(*core.shared->store, "folder", "/home/ann/Orvella");
  on_tray_menu(desktop, core, "folder", show);
  on_tray_menu(desktop, core, "quit", show);
  EXPECT_EQ(desktop.opened_paths(), std::vector<std::string>{"/home/ann/Orvella"});
  EXPECT_EQ(desktop.exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace orvella::test
