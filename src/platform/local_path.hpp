// A local path that comes from the page as text: the folder to sync or to back up, a folder to
// save a Safe file in, files to put into the Safe. The system reads a path only up to its first
// NUL, so a text holding one names another, shorter path than the page sent; the commands that
// take such a path refuse it with this one text (a Safe upload after the file's name) before
// anything is made, read or stored through it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvella {

inline constexpr std::string_view kPathHoldsNul = "Путь содержит недопустимый символ";

// Nothing when the system reads the whole text as the path; otherwise the refusal.
inline std::expected<void, std::string> check_local_path(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return std::unexpected(std::string(kPathHoldsNul));
}

}  // namespace orvella
