// The window under a real display (Xvfb): it serves the files it is given under its own origin
// with their policy, takes calls from the page's own script, delivers events to the page, never
// runs an inline script the policy does not name, and keeps navigation on its own page; it
// answers every call and every native picker with its value, however many there are, and opens
// the picker in the folder the page asks for; it loads its page again when the web process that
// draws it ends, closing the picker that page had open. Each test runs in a process of its own: the web context takes the window's URI
// scheme only once.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread_pool.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/page/page_files.hpp"
#include "support/test_support.hpp"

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

// Serves an entry document whose one script is `script`, loaded as a module, under the page's
// policy.
std::function<std::optional<ServedFile>(std::string_view)> serve_module(std::string script) {
  return [script = std::move(script)](std::string_view path) -> std::optional<ServedFile> {
    if (path == "/index.html") {
      return ServedFile{"text/html; charset=utf-8", "<!doctype html><script type=\"module\" src=\"/main.js\"></script>",
                        page::content_security_policy("app://localhost")};
    }
    if (path == "/main.js") return ServedFile{"text/javascript; charset=utf-8", script, std::nullopt};
    return std::nullopt;
  };
}

// Calls one after another, each answered from another thread as the command thread answers
// them, then the native picker again and again: every reply must reach the page with its value.
// (A reply value made outside WebKit's own JavaScript context broke the engine's heap after a
// few thousand replies at most.)
constexpr int kCalls = 3000;
std::string calling_script() {
  return "const post = (cmd, args) => window.webkit.messageHandlers.orvella.postMessage({cmd, args});\n"
         "(async () => {\n"
         "  for (let n = 0; n < " + std::to_string(kCalls) + "; n++) {\n"
         "    const reply = await post('echo', {n});\n"
         "    if (!reply.ok || reply.value.n !== n || reply.value.list[2].c[2] !== 3) return post('wrong', {n});\n"
         "  }\n"
         "  const picked = [];\n"
         "  for (let i = 0; i < 8; i++) {\n"
         "    const reply = await post('shell_pick', {directory: true, multiple: i % 4 === 1, title: 'Папка для Orvella'});\n"
         "    picked.push(reply.ok ? reply.value : 'failed');\n"
         "  }\n"
         "  post('done', {picked});\n"
         "})();\n";
}

// The picker the window shows (GTK's own dialog when there is no desktop portal), if any.
GtkDialog* open_picker() {
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* item = windows; item && !found; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_DIALOG(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

TEST(MainWindow, AnswersEveryCallAndEveryPickWithItsValue) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const orvella::test::TempFolder temp;
  const std::filesystem::path folder = temp.path() / "Папка для Orvella";
  std::filesystem::create_directories(folder);

  ThreadPool command_thread(1);
  int echoed = 0;
  std::vector<std::string> calls;
  json done;
  WindowHooks hooks;
  hooks.serve = serve_module(calling_script());
  hooks.call = [&](std::string name, json args, std::move_only_function<void(std::string)> answer) {
    if (name == "echo") {
      ++echoed;
      command_thread.post([n = args["n"], answer = std::move(answer)]() mutable {
        answer(json{{"ok", true}, {"value", {{"n", n}, {"list", {"a", "два", {{"c", {1, 2, 3}}}}}}}}.dump());
      });
      return;
    }
    calls.push_back(name);
    if (name == "done") done = args;
    answer(R"({"ok":true,"value":null})");
  };
  hooks.open_url = [](const std::string&) {};

  MainWindow window(std::move(hooks));
  // The picks in turn: cancelled, a folder among several, one folder, the dialog closed. A
  // folder is chosen once the picker shows it.
  int picks = 0;
  GtkDialog* shown_folder = nullptr;
  auto shows_folder = [&](GtkDialog* picker) {
    gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(picker));
    const bool shows = current && folder == current;
    g_free(current);
    return shows;
  };
  auto answer_picker = [&](GtkDialog* picker) {
    switch (picks % 4) {
      case 0: gtk_dialog_response(picker, GTK_RESPONSE_CANCEL); break;
      case 3: gtk_dialog_response(picker, GTK_RESPONSE_DELETE_EVENT); break;  // as its window is closed
      default:
        if (!shows_folder(picker)) {
          if (shown_folder != picker) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), folder.c_str());
          shown_folder = picker;
          return;
        }
        gtk_dialog_response(picker, GTK_RESPONSE_ACCEPT);
    }
    ++picks;
    shown_folder = nullptr;
  };
  const bool finished = pump(
      [&] {
        if (GtkDialog* picker = open_picker()) answer_picker(picker);
        return !calls.empty();
      },
      std::chrono::seconds(180));
  ASSERT_TRUE(finished) << "the page stopped after " << echoed << " calls and " << picks << " picks";
  ASSERT_EQ(calls, std::vector<std::string>{"done"}) << "a reply reached the page without its value";
  EXPECT_EQ(echoed, kCalls);
  const json chosen = json::array({folder.string()});
  EXPECT_EQ(done["picked"], json::array({nullptr, chosen, folder.string(), nullptr, nullptr, chosen, folder.string(), nullptr}));
}

// The picker opens where the page asks, or in the home folder when the page names none or a
// folder that is not there; never in GTK's list of recent files. A folder picker's button
// chooses ("Выбрать"), a file picker's opens.
TEST(MainWindow, PickerOpensInTheFolderAskedForOrAtHome) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const orvella::test::TempFolder temp;
  const std::filesystem::path folder = temp.path() / "Куда сохранить";
  std::filesystem::create_directories(folder);
  const json asked = json::array({
      {{"directory", true}, {"multiple", false}, {"title", "Куда сохранить «a.txt»"}, {"folder", folder.string()}},
      {{"directory", true}, {"multiple", false}, {"title", "Папка для Orvella"}},
      {{"directory", false}, {"multiple", true}, {"title", "Файлы для «Сейфа»"}, {"folder", (folder / "нет").string()}},
  });
  const std::string script = "const post = (cmd, args) => window.webkit.messageHandlers.orvella.postMessage({cmd, args});\n"
                             "(async () => {\n"
                             "  for (const options of " + asked.dump() + ") await post('shell_pick', options);\n"
                             "  post('done', {});\n"
                             "})();\n";
  bool done = false;
  WindowHooks hooks;
  hooks.serve = serve_module(script);
  hooks.call = [&](std::string name, json, std::move_only_function<void(std::string)> answer) {
    done = done || name == "done";
    answer(R"({"ok":true,"value":null})");
  };
  hooks.open_url = [](const std::string&) {};

  MainWindow window(std::move(hooks));
  struct Seen {
    std::string folder;
    std::string button;
  };
  std::vector<Seen> seen;
  // A picker tells its folder once it has loaded it; one that shows none after a while (the list
  // of recent files) counts as showing none.
  GtkDialog* last = nullptr;
  GtkDialog* watched = nullptr;
  auto shown_since = std::chrono::steady_clock::now();
  const bool finished = pump(
      [&] {
        GtkDialog* picker = open_picker();
        if (!picker || picker == last) return done;
        if (picker != watched) {
          watched = picker;
          shown_since = std::chrono::steady_clock::now();
        }
        gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(picker));
        if (current || std::chrono::steady_clock::now() - shown_since > std::chrono::seconds(10)) {
          GtkWidget* accept = gtk_dialog_get_widget_for_response(picker, GTK_RESPONSE_ACCEPT);
          seen.push_back({current ? current : "", accept ? gtk_button_get_label(GTK_BUTTON(accept)) : ""});
          last = picker;
          gtk_dialog_response(picker, GTK_RESPONSE_CANCEL);
        }
        g_free(current);
        return done;
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(finished) << "the page stopped after " << seen.size() << " picks";
  ASSERT_EQ(seen.size(), 3u);
  const std::string home = g_get_home_dir();
  EXPECT_EQ(seen[0].folder, folder.string());
  EXPECT_EQ(seen[1].folder, home);
  EXPECT_EQ(seen[2].folder, home);
  EXPECT_EQ(seen[0].button, "_Выбрать");
  EXPECT_EQ(seen[1].button, "_Выбрать");
  EXPECT_NE(seen[2].button, "_Выбрать");
}

// The web process that draws the window's page: the child of this process that WebKit started
// under that name (as the kernel keeps it, cut to 15 characters); 0 when there is none.
pid_t web_process() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "PID (NAME) STATE PPID ..."
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    char state = 0;
    pid_t parent = 0;
    std::istringstream(line.substr(close + 2)) >> state >> parent;
    if (parent == getpid() && state != 'Z' && line.substr(open + 1, close - open - 1) == "WebKitWebProces") {
      return std::stoi(line.substr(0, open));
    }
  }
  return 0;
}

// The page tells each load and leaves one call to the core unanswered, as a command still under
// way when the web process ends; the answer to the page that ended comes after the new page has
// loaded, and neither it nor the new page's own answer stops the window.
TEST(MainWindow, LoadsItsPageAgainWhenItsWebProcessEnds) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  constexpr const char* script =
      "const post = (cmd, args) => window.webkit.messageHandlers.orvella.postMessage({cmd, args});\n"
      "post('loaded', {});\n"
      "post('held', {}).then(reply => post('answered', {value: reply.value}));\n";
  int loads = 0;
  std::vector<std::move_only_function<void(std::string)>> held;
  std::vector<json> answered;
  WindowHooks hooks;
  hooks.serve = serve_module(script);
  hooks.call = [&](std::string name, json args, std::move_only_function<void(std::string)> answer) {
    if (name == "held") {
      held.push_back(std::move(answer));
      return;
    }
    if (name == "loaded") ++loads;
    if (name == "answered") answered.push_back(args["value"]);
    answer(R"({"ok":true,"value":null})");
  };
  hooks.open_url = [](const std::string&) {};

  MainWindow window(std::move(hooks));
  ASSERT_TRUE(pump([&] { return loads == 1 && held.size() == 1; }, std::chrono::seconds(60)));
  const pid_t ended = web_process();
  ASSERT_NE(ended, 0) << "no web process draws the page";
  ASSERT_EQ(kill(ended, SIGKILL), 0);
  ASSERT_TRUE(pump([&] { return loads == 2 && held.size() == 2; }, std::chrono::seconds(60)))
      << "the page did not come back after its web process ended";
  EXPECT_NE(web_process(), ended);

  held[0](R"({"ok":true,"value":"late"})");
  held[1](R"({"ok":true,"value":"now"})");
  EXPECT_TRUE(pump([&] { return !answered.empty(); }, std::chrono::seconds(20)));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(answered, std::vector<json>{"now"});
}

// The first load of the page opens a folder picker, as "Выбрать другую папку" does; the web
// process ends while it is open. The picker goes with its page: none is left open once the page
// is back, so the user cannot choose a folder into a page that is no longer there while the new
// one goes on showing the old choice. The page that is there opens its own picker, whose answer
// reaches it, and it alone.
TEST(MainWindow, ClosesThePickerOfAPageWhoseWebProcessEnds) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  constexpr const char* script =
      "const post = (cmd, args) => window.webkit.messageHandlers.orvella.postMessage({cmd, args});\n"
      "let load = 0;\n"
      "const pick = () => post('shell_pick', {directory: true, title: 'Папка для Orvella'})\n"
      "  .then(reply => post('picked', {load, value: reply.value}));\n"
      "window.orvellaEvent = (name) => { if (name === 'pick') pick(); };\n"
      "post('loaded', {}).then(reply => { load = reply.value; if (load === 1) pick(); });\n";
  int loads = 0;
  std::vector<json> picked;
  WindowHooks hooks;
  hooks.serve = serve_module(script);
  hooks.call = [&](std::string name, json args, std::move_only_function<void(std::string)> answer) {
    if (name == "loaded") ++loads;
    if (name == "picked") picked.push_back(args);
    answer(json{{"ok", true}, {"value", loads}}.dump());
  };
  hooks.open_url = [](const std::string&) {};

  MainWindow window(std::move(hooks));
  ASSERT_TRUE(pump([&] { return loads == 1 && open_picker(); }, std::chrono::seconds(60))) << "no picker opened";
  const pid_t ended = web_process();
  ASSERT_NE(ended, 0) << "no web process draws the page";
  ASSERT_EQ(kill(ended, SIGKILL), 0);
  ASSERT_TRUE(pump([&] { return loads == 2; }, std::chrono::seconds(60)))
      << "the page did not come back after its web process ended";
  ASSERT_TRUE(pump([] { return !open_picker(); }, std::chrono::seconds(20)))
      << "the picker of the page that ended is still open";

  window.send_event("pick", "{}");
  ASSERT_TRUE(pump([] { return open_picker(); }, std::chrono::seconds(20))) << "the new page's picker did not open";
  gtk_dialog_response(open_picker(), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(pump([&] { return !picked.empty(); }, std::chrono::seconds(20)));
  pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(picked, std::vector<json>{json({{"load", 2}, {"value", nullptr}})});
  EXPECT_EQ(open_picker(), nullptr);
}

}  // namespace
}  // namespace orvella::gtk
