/*
 * Dispatches a tray item id to its action; the folder and browser openers' results are discarded,
 * and unknown ids fall through doing nothing.
 */
#include "shell/tray_menu.hpp"

#include <optional>

#include "app/openers.hpp"

namespace orvella {

void on_tray_menu(Desktop& app, const Core& core, std::string_view id, const std::function<void()>& show_main_window) {
  if (id == "open") {
    show_main_window();
  } else if (id == "folder") {
    (void)open_sync_folder(app, *core.shared);
  } else if (id == "web") {
    (void)open_web_page(app, *core.shared, std::nullopt);
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace orvella
