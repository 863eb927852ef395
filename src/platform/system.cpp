/*
 * Reads the host name and environment variables to give the computer's name and the user's home,
 * data, Trash and temporary folders. The data and Trash folders share data_home, which accepts
 * only absolute values.
 */
#include "platform/system.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/text.hpp"

namespace orvella {
namespace {

constexpr const char* kAppId = "ru.orvella.desktop";

// An environment variable that is set to an absolute path.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value counts as unset, so data_home falls back from XDG_DATA_HOME to HOME.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share when HOME is absolute.
std::optional<std::filesystem::path> data_home() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return data;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::string computer_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is passed, so even a truncated name ends at the zeroed last byte
  // where strnlen stops.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return lossy_utf8(std::string_view(name, strnlen(name, sizeof name)));
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // Unlike data_home, this returns an empty or relative HOME unchanged.
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> app_data_dir() {
  if (auto data = data_home()) return *data / kAppId;
  return std::nullopt;
}

std::optional<std::filesystem::path> trash_dir() {
  if (auto data = data_home()) return *data / "Trash";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || tmp[0] == '\0') return "/tmp";
  return tmp;
}

}  // namespace orvella
