#include "app/openers.hpp"

#include "app/app_config.hpp"
#include "store/store.hpp"

namespace orvella {

std::expected<void, std::string> open_sync_folder(Desktop& app, Shared& shared) {
  const auto folder = get_config(*shared.store, "folder");
  if (!folder) return std::unexpected(std::string("Папка не выбрана"));
  return app.open_path(*folder);
}

std::expected<void, std::string> open_web_page(Desktop& app, Shared& shared, const std::optional<std::string>& page) {
  const std::string base = get_config(*shared.store, "server").value_or(std::string(kDefaultServer));
  std::string_view rest = page ? std::string_view(*page) : std::string_view();
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return app.open_url(base + "/" + std::string(rest));
}

}  // namespace orvella
