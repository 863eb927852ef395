/*
 * Hands a file URI or a web address to GIO's default handler for it, turning a GError into the
 * text returned.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include "platform/glib_handle.hpp"

namespace orvella {
namespace {

std::expected<void, std::string> launch_default(const char* uri) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw_error)) return {};
  GErrorPtr error(raw_error);
  // Without a GError the fallback text names the URI instead.
  return std::unexpected(error ? std::string(error->message) : std::string("Не удалось открыть ") + uri);
}

}  // namespace

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  GObjectPtr<GFile> file(g_file_new_for_path(folder.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return launch_default(uri.get());
}

std::expected<void, std::string> open_web_address(const std::string& address) {
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  const bool web = scheme && (g_ascii_strcasecmp(scheme.get(), "https") == 0 ||
                              g_ascii_strcasecmp(scheme.get(), "http") == 0);
  if (!web) return std::unexpected("Адрес не поддерживается: " + address);
  return launch_default(address.c_str());
}

}  // namespace orvella
