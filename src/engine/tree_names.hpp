// The fixed folder names of the sync trees: the service folder in each tree's root, the
// company tree's folder inside the sync folder, and the disk folder of computer backups.
#pragma once

#include <string_view>

namespace orvella {

inline constexpr std::string_view kServiceFolder = ".orvella";
inline constexpr std::string_view kCompanyFolder = "Файлы компании";
inline constexpr std::string_view kBackupsFolder = "Резервные копии компьютеров";

}  // namespace orvella
