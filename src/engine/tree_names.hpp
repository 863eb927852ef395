// The names of the sync trees: the fixed folder names (the service folder in each tree's root,
// the company tree's folder inside the sync folder, the disk folder of computer backups), the
// end of the Safe's part-file names, and the rule of names that may travel between a local
// path and the disk.
#pragma once

#include <string_view>

#include "platform/text.hpp"

namespace orvella {

inline constexpr std::string_view kServiceFolder = ".orvella";
inline constexpr std::string_view kCompanyFolder = "Файлы компании";
inline constexpr std::string_view kBackupsFolder = "Резервные копии компьютеров";

// A Safe download writes the decrypted file beside its target into ".{name}.orvella-part", or
// ".{name} ({n}).orvella-part" while that is taken: names that neither synchronisation nor
// backup ever takes.
inline constexpr std::string_view kSafePartSuffix = ".orvella-part";

// Whether a name may be part of a local path and come back from the disk as it went: not
// empty, not "." or "..", no "/", "\" or NUL, valid UTF-8. A disk node whose name fails it never
// reaches a local path; a local item whose name fails it stays on the computer only.
inline bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && is_utf8(name);
}

}  // namespace orvella
