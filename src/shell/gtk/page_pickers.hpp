// PagePickers: the native file choosers that the window's page opens, each with the reply that
// waits for its choice. A chooser belongs to the page that asked for it: when that page goes
// (its web process ends, or the window loads a page again), close_all() closes every chooser
// still open, so that no choice is made into a page that is no longer there and the user picks
// again in the page that is. Lives on the main thread.
#pragma once

#include <functional>
#include <list>
#include <string>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace orvella::gtk {

class PagePickers {
 public:
  PagePickers() = default;
  ~PagePickers() { close_all(); }
  PagePickers(const PagePickers&) = delete;
  PagePickers& operator=(const PagePickers&) = delete;

  // Opens a chooser, modal over `parent`, with the page's options {directory, multiple, title,
  // folder}; `answer` takes the reply envelope: the chosen path, a list of them when `multiple`,
  // or null.
  void open(GtkWindow* parent, const nlohmann::json& options, std::move_only_function<void(std::string)> answer);
  // Closes every open chooser; each reply is released with null, which no page receives.
  void close_all();

 private:
  struct Open {
    GtkFileChooserNative* chooser;
    bool multiple;
    std::move_only_function<void(std::string)> answer;
  };
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);

  std::list<Open> open_;
};

}  // namespace orvella::gtk
