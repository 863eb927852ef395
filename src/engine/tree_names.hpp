// The names of the sync trees: the fixed folder names (the service folder in each tree's root,
// the company tree's folder inside the sync folder, the disk folder of computer backups), the
// names of the Safe's part files, and the rule of names that may travel between a local path
// and the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace orvella {

inline constexpr std::string_view kServiceFolder = ".orvella";
inline constexpr std::string_view kCompanyFolder = "Файлы компании";
inline constexpr std::string_view kBackupsFolder = "Резервные копии компьютеров";

// A Safe download writes the decrypted file beside its target into a part file named after the
// download's name, which is never empty, "." or "..": ".{name}.orvella-part", or
// ".{name} ({n}).orvella-part" for n from 2 while that is taken.
inline constexpr std::string_view kSafePartSuffix = ".orvella-part";

inline std::string safe_part_name(std::string_view name, std::uint64_t n) {
  std::string part = "." + std::string(name);
  if (n > 1) part += " (" + std::to_string(n) + ")";
  return part + std::string(kSafePartSuffix);
}

// Whether a file of this name may be a Safe download's part file: one that safe_part_name
// makes, which neither synchronisation nor backup takes. A folder never is one.
inline bool is_safe_part_name(std::string_view name) {
  if (name.size() <= kSafePartSuffix.size() || !name.starts_with('.') || !name.ends_with(kSafePartSuffix)) return false;
  const std::string_view download = name.substr(1, name.size() - 1 - kSafePartSuffix.size());
  return !download.empty() && download != "." && download != "..";
}

// Whether a name may be part of a local path and come back from the disk as it went: not
// empty, not "." or "..", no "/", "\" or NUL, valid UTF-8. A disk node whose name fails it never
// reaches a local path; a local item whose name fails it stays on the computer only.
inline bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && is_utf8(name);
}

}  // namespace orvella
