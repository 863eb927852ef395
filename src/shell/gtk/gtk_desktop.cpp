#include "shell/gtk/gtk_desktop.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/opener.hpp"
#include "platform/updater.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"

namespace orvella::gtk {

void GtkDesktop::emit(std::string_view event, std::string payload) {
  if (!window_) return;
  on_main_thread([window = window_, name = std::string(event), payload = std::move(payload)] {
    window->send_event(name, payload);
  });
}

std::expected<void, std::string> GtkDesktop::open_path(const std::string& path) { return open_folder(path); }

std::expected<void, std::string> GtkDesktop::open_url(const std::string& url) { return open_web_address(url); }

std::expected<void, std::string> GtkDesktop::restart() {
  // Returns only when the program file could not be started: this one keeps running.
  return std::unexpected(restart_program());
}

void GtkDesktop::exit(int code) {
  std::fflush(nullptr);
  // The worker threads never end on their own and hold nothing that needs closing.
  std::_Exit(code);
}

}  // namespace orvella::gtk
