// The window under a real display (Xvfb): it serves the files it is given under its own origin
// with their policy, takes calls from the page's own script, delivers events to the page, never
// runs an inline script the policy does not name, and keeps navigation on its own page.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/main_window.hpp"
#include "shell/page/page_files.hpp"

namespace orvella::gtk {
namespace {

using nlohmann::json;

constexpr const char* kIndex =
    "<!doctype html><html><head>"
    "<script>window.webkit.messageHandlers.orvella.postMessage({cmd: 'inline'})</script>"
    "<script type=\"module\" src=\"/main.js\"></script></head><body></body></html>";

// Posts "module", answers an event by posting its name back, then tries to leave the page.
constexpr const char* kScript =
    "const post = (cmd, args) => window.webkit.messageHandlers.orvella.postMessage({cmd, args});\n"
    "window.orvellaEvent = (name, payload) => post('event:' + name, payload);\n"
    "post('module', {}).then(reply => { if (reply.ok && reply.value === 7) post('replied', {}); });\n"
    "setTimeout(() => { location.href = 'https://example.invalid/elsewhere'; }, 200);\n";

// Runs the main loop until `done` or the time limit.
template <class Done>
bool pump(Done done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(MainWindow, RunsOnlyTheOwnScriptAndKeepsItsPage) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  std::vector<std::string> calls;
  std::vector<std::string> opened;
  std::vector<std::string> asked;

  WindowHooks hooks;
  hooks.serve = [&](std::string_view path) -> std::optional<ServedFile> {
    asked.emplace_back(path);
    if (path == "/index.html") {
      return ServedFile{"text/html; charset=utf-8", kIndex, page::content_security_policy("app://localhost")};
    }
    if (path == "/main.js") return ServedFile{"text/javascript; charset=utf-8", kScript, std::nullopt};
    return std::nullopt;
  };
  hooks.call = [&](std::string name, json, std::move_only_function<void(std::string)> answer) {
    calls.push_back(name);
    answer(name == "module" ? R"({"ok":true,"value":7})" : R"({"ok":true,"value":null})");
  };
  hooks.open_url = [&](const std::string& url) { opened.push_back(url); };

  MainWindow window(std::move(hooks));
  auto has = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name) != calls.end(); };
  ASSERT_TRUE(pump([&] { return has("replied"); }, std::chrono::seconds(60))) << "the page's script never called";

  window.send_event("status", R"({"state":"idle"})");
  EXPECT_TRUE(pump([&] { return has("event:status"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(pump([&] { return !opened.empty(); }, std::chrono::seconds(20)));
  pump([] { return false; }, std::chrono::seconds(1));

  EXPECT_FALSE(has("inline"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/elsewhere"});
  // The page stayed: its own script still answers events.
  window.send_event("update", "{}");
  EXPECT_TRUE(pump([&] { return has("event:update"); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace orvella::gtk
