/*
 * Turns the embedded PNG icon images into GTK pixbufs for the window, and writes the image named
 * kTraySize to the user's cache folder for the tray.
 */
#include "shell/gtk/app_icon.hpp"

#include <glib/gstdio.h>

#include <string>

#include "app/app_config.hpp"
#include "platform/embedded_file.hpp"

namespace orvella {
extern const std::vector<EmbeddedFile> kIconImages;  // "16", "24", … "256": PNG files
}

namespace orvella::gtk {

namespace {

constexpr std::string_view kTraySize = "64";

GdkPixbuf* decode(const EmbeddedFile& image) {
  // The stream reads the embedded bytes in place with no free function, relying on kIconImages
  // outliving it.
  GInputStream* stream = g_memory_input_stream_new_from_data(image.bytes.data(), static_cast<gssize>(image.bytes.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

}  // namespace

GList* load_app_icons() {
  GList* icons = nullptr;
  for (const EmbeddedFile& image : kIconImages) {
    // An image that fails to decode is skipped, so the list may be shorter or null.
    if (GdkPixbuf* pixbuf = decode(image)) icons = g_list_append(icons, pixbuf);
  }
  return icons;
}

std::optional<std::filesystem::path> write_tray_icon() {
  for (const EmbeddedFile& image : kIconImages) {
    if (image.name != kTraySize) continue;
    const std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / std::string(kIdentifier);
    // The folder is private to the user, and an existing folder counts as success.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    const std::filesystem::path file = folder / (std::string(kIdentifier) + ".png");
    if (!g_file_set_contents(file.c_str(), image.bytes.data(), static_cast<gssize>(image.bytes.size()), nullptr)) {
      return std::nullopt;
    }
    // The folder is returned rather than the file, since the tray finds its image by name in a
    // folder.
    return folder;
  }
  // No image named kTraySize exists, so nothing is written.
  return std::nullopt;
}

}  // namespace orvella::gtk
