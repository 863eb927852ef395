// The tray menu's items and what each one does: show the window, open the sync folder, open
// the disk in the browser, quit. The desktop shell's tray and the headless bridge call it.
#pragma once

#include <functional>
#include <string_view>

#include "app/core.hpp"
#include "engine/desktop.hpp"

namespace orvella {

// Runs the item `id` ("open", "folder", "web", "quit"); any other id does nothing. Failures
// of opening the folder or the browser are not shown. "quit" ends the program with code 0.
void on_tray_menu(Desktop& app, const Core& core, std::string_view id, const std::function<void()>& show_main_window);

}  // namespace orvella
