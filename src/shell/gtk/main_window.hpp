// MainWindow: the program's one window, `main`, with the web view that shows the page. It
// serves the embedded page files under app://localhost/ with the content security policy,
// takes the page's calls through a script message handler with reply (only from the program's
// own page), keeps navigation on that page (links open in the user's browser), delivers events,
// runs the native pickers, and hides instead of closing. When the web process that draws the
// page ends, the window closes the pickers that page opened and loads the page again; after
// repeated ends it shows a message of its own with a button to try again instead. Lives on the
// main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/page_pickers.hpp"
#include "shell/gtk/web_process_ends.hpp"

namespace orvella::gtk {

// One file of the page as the window serves it.
struct ServedFile {
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, for the entry document
};

struct WindowHooks {
  // The file at a URL path ("/index.html"); none answers 404.
  std::function<std::optional<ServedFile>(std::string_view path)> serve;
  // A command call of the page; `answer` takes the reply envelope {"ok", "value"|"error"} as JSON
  // text and may be called from any thread.
  std::function<void(std::string name, nlohmann::json args, std::move_only_function<void(std::string)> answer)> call;
  // Opens an http(s) address in the user's browser (links the page may not follow itself).
  std::function<void(const std::string& url)> open_url;
};

class MainWindow {
 public:
  explicit MainWindow(WindowHooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Un-minimises, shows and focuses the window.
  void show();
  // Hands the event to the page's event function. Main thread only.
  void send_event(std::string_view name, const std::string& payload);

  GtkWindow* window() const { return window_; }

 private:
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_try_again(GtkButton*, gpointer self);
  bool from_own_page() const;
  GtkWidget* build_message();
  void load_page();

  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;
  GtkStack* content_ = nullptr;  // the page, or the message that its web process keeps ending
  WebKitWebView* view_ = nullptr;
  GtkWidget* try_again_ = nullptr;
  WebProcessEnds ends_;
  PagePickers pickers_;  // the choosers the page opened, closed when it goes
};

}  // namespace orvella::gtk
