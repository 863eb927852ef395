/*
 * Finds one XDG user folder by reading the user-dirs.dirs list in the config folder line by line.
 * parse_line accepts only an assignment to the requested key whose quoted value is absolute or
 * based on $HOME. user_dir keeps the last line that is accepted and falls back to $HOME/Desktop
 * for the Desktop.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace orvella {

namespace fs = std::filesystem;

namespace {

// XDG_CONFIG_HOME counts only when it is absolute; an unset, empty or relative value gives
// $HOME/.config.
fs::path config_home(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config);
  return home / ".config";
}

void skip_blanks(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
}

// The value of one line `XDG_{key}_DIR="$HOME/..."` or `XDG_{key}_DIR="/..."`, as the XDG
// user-dirs format allows it; none for any other line.
std::optional<fs::path> parse_line(std::string_view line, std::string_view key, const fs::path& home) {
  skip_blanks(line);
  const std::string name = "XDG_" + std::string(key) + "_DIR";
  // Comment lines and other keys fail here. A longer name such as "XDG_DOCUMENTS_DIRX" passes here
  // but fails the "=" check below.
  if (!line.starts_with(name)) return std::nullopt;
  line.remove_prefix(name.size());
  skip_blanks(line);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  // The last quote on the line closes the value, so any text after it is ignored.
  const std::size_t close = line.rfind('"');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(0, close);
  // A trailing slash is dropped, but "/" alone is kept.
  if (value.ends_with('/') && value.size() > 1) value.remove_suffix(1);
  // "$HOME/Pictures/" becomes "Pictures" and gives home/Pictures. "$HOME" alone gives home, and
  // "$HOMEX" fails the next check.
  if (value.starts_with("$HOME")) {
    value.remove_prefix(5);
    if (!value.empty() && value.front() != '/') return std::nullopt;
    while (value.starts_with('/')) value.remove_prefix(1);
    return value.empty() ? home : home / value;
  }
  if (!value.starts_with('/')) return std::nullopt;
  return fs::path(value);
}

}  // namespace

std::optional<fs::path> user_dir(std::string_view key) {
  const char* home_env = std::getenv("HOME");
  // Without an absolute HOME no path can be built, so nothing is found, not even the Desktop.
  if (home_env == nullptr || home_env[0] != '/') return std::nullopt;
  const fs::path home(home_env);

  std::optional<fs::path> found;
  // If the list is missing, the first getline fails, and only the Desktop fallback can apply.
  std::ifstream list(config_home(home) / "user-dirs.dirs");
  std::string line;
  while (std::getline(list, line)) {
    if (auto value = parse_line(line, key, home)) found = std::move(value);  // the last one counts
  }
  if (!found && key == "DESKTOP") found = home / "Desktop";
  return found;
}

}  // namespace orvella
