#include "platform/trash.hpp"

#include <gio/gio.h>

#include "platform/glib_handle.hpp"

namespace orvella {

bool move_to_trash(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw_error = nullptr;
  const bool moved = g_file_trash(file.get(), nullptr, &raw_error) != FALSE;
  GErrorPtr error(raw_error);
  return moved;
}

}  // namespace orvella
