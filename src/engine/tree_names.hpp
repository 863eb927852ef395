// The names of the sync trees: the fixed folder names (the service folder in each tree's root,
// the company tree's folder inside the sync folder, the disk folder of computer backups), the
// names of the Safe's part files, and the rule of names that may travel between a local path
// and the disk.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/part_file_names.hpp"
#include "platform/text.hpp"

namespace orvella {

inline constexpr std::string_view kServiceFolder = ".orvella";
inline constexpr std::string_view kCompanyFolder = "Файлы компании";
inline constexpr std::string_view kBackupsFolder = "Резервные копии компьютеров";

// The Safe's rule for the name of an item: not blank, none of "/", "\" and NUL (which no file
// name can hold, and which the system would read a name only up to), and at most 160 bytes.
inline constexpr std::size_t kSafeNameMaxBytes = 160;

// Whether the name is not blank and holds none of the characters the Safe refuses (its length
// aside).
inline bool safe_name_well_formed(std::string_view name) {
  return !trim_unicode(name).empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Whether a Safe download is saved under this name: the Safe takes it, and it is neither "."
// nor "..".
inline bool is_safe_download_name(std::string_view name) {
  return safe_name_well_formed(name) && name.size() <= kSafeNameMaxBytes && name != "." && name != "..";
}

// A Safe download writes the decrypted file beside its target into a part file named after the
// download's name (is_safe_download_name): ".{name}.orvella-part", or
// ".{name} ({n}).orvella-part" for n from 2 while that is taken (kSafePartSuffix).

inline std::string safe_part_name(std::string_view name, std::uint64_t n) {
  std::string part = "." + std::string(name);
  if (n > 1) part += " (" + std::to_string(n) + ")";
  return part + std::string(kSafePartSuffix);
}

// Whether a file of this name may be a Safe download's part file: one that safe_part_name
// makes, which neither synchronisation nor backup takes. A folder never is one.
inline bool is_safe_part_name(std::string_view name) {
  if (name.size() <= kSafePartSuffix.size() || !name.starts_with('.') || !name.ends_with(kSafePartSuffix)) return false;
  const std::string_view saved = name.substr(1, name.size() - 1 - kSafePartSuffix.size());
  if (is_safe_download_name(saved)) return true;
  // "{name} ({n})": n from 2, in digits without a leading zero.
  const std::size_t open = saved.rfind(" (");
  if (open == std::string_view::npos || !saved.ends_with(')')) return false;
  const std::string_view digits = saved.substr(open + 2, saved.size() - open - 3);
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return error == std::errc() && end == digits.data() + digits.size() && !digits.starts_with('0') && n >= 2 &&
         is_safe_download_name(saved.substr(0, open));
}

// Whether a name may be part of a local path and come back from the disk as it went: not
// empty, not "." or "..", no "/", "\" or NUL, valid UTF-8. A disk node whose name fails it never
// reaches a local path; a local item whose name fails it stays on the computer only.
inline bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && is_utf8(name);
}

}  // namespace orvella
