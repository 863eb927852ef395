// The application icon, drawn once as an SVG and rendered at build time to the sizes the desktop
// asks for (16, 24, 32, 48, 64 and 256 pixels). The window takes all of them; the tray takes one
// from a folder, into which the program writes it at start.
#pragma once

#include <filesystem>
#include <optional>

#include <gtk/gtk.h>

namespace orvella::gtk {

// The icon's images (empty when they cannot be read: the program then runs without an icon).
// The caller owns the list and its images (g_list_free_full with g_object_unref).
GList* load_app_icons();

// Writes the tray's image, named after the application's identifier, into the user's cache
// folder and gives that folder; none when it cannot be written.
std::optional<std::filesystem::path> write_tray_icon();

}  // namespace orvella::gtk
