// The window's Desktop: events go to the page of the main window, folders and addresses open
// in the user's programs through the opener, restart runs the program file again, exit ends
// the process. Any thread may call it; the page is reached on the main thread.
#pragma once

#include "engine/desktop.hpp"

namespace orvella::gtk {

class MainWindow;

class GtkDesktop final : public Desktop {
 public:
  // Events before the window exists are dropped: the page asks for every record when it loads.
  void attach(MainWindow* window) { window_ = window; }

  void emit(std::string_view event, std::string payload) override;
  std::expected<void, std::string> open_path(const std::string& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> restart() override;
  void exit(int code) override;

 private:
  MainWindow* window_ = nullptr;  // set once on the main thread before the core starts
};

}  // namespace orvella::gtk
