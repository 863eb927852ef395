/*
 * Implements Desktop for the GTK window. Events are posted to the main thread for the page, and
 * the other calls go to the opener and program-end helpers.
 */
#include "shell/gtk/gtk_desktop.hpp"

#include "platform/opener.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/program_end.hpp"

namespace orvella::gtk {

void GtkDesktop::emit(std::string_view event, std::string payload) {
  if (!window_) return;
  // Everything is captured by value because the task runs later on another thread, and `event` is
  // only a view that may not outlive this call.
  on_main_thread([window = window_, name = std::string(event), payload = std::move(payload)] {
    window->send_event(name, payload);
  });
}

std::expected<void, std::string> GtkDesktop::open_path(const std::string& path) { return open_folder(path); }

std::expected<void, std::string> GtkDesktop::open_url(const std::string& url) { return open_web_address(url); }

std::expected<void, std::string> GtkDesktop::restart() {
  // Returns only when the program file could not be started: this one keeps running.
  return std::unexpected(start_new_version());
}

void GtkDesktop::exit(int code) { end_program(code); }

}  // namespace orvella::gtk
