// A file built into the program (the icon images, the page's files): its name and bytes. The
// build generates the tables from the source files.
#pragma once

#include <string_view>
#include <vector>

namespace orvella {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace orvella
