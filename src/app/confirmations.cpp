#include "app/confirmations.hpp"

#include <algorithm>
#include <cstdint>

#include "api/endpoints.hpp"
#include "app/ui_paths.hpp"
#include "engine/tree_names.hpp"

namespace orvella {

std::expected<Api, std::string> logged_in_api(Shared& shared) {
  if (auto api = copy_api(shared)) return std::move(*api);
  return std::unexpected(api_error_message(ApiError::login_required()));
}

std::expected<nlohmann::json, std::string> delete_remote(Shared& shared, const std::vector<std::string>& paths) {
  std::vector<std::int64_t> ids;
  for (const std::string& path : paths) {
    if (const auto id = node_id_for_path(shared, path)) ids.push_back(*id);
  }
  if (ids.empty()) return std::unexpected(std::string("Нечего удалять"));

  // The company folder's name alone, not followed by "/", already counts as company.
  const auto company = std::ranges::count_if(paths, [](const std::string& p) { return p.starts_with(kCompanyFolder); });
  if (company != 0 && static_cast<std::size_t>(company) != paths.size()) {
    return std::unexpected(std::string("Удаляйте свои файлы и файлы компании по отдельности"));
  }

  const auto api = logged_in_api(shared);
  if (!api) return std::unexpected(api.error());
  auto confirmation = create_delete_confirmation(*api, ids);
  if (!confirmation) return std::unexpected(error_text(confirmation.error()));
  return std::move(*confirmation);
}

std::expected<nlohmann::json, std::string> submit_factor(Shared& shared, const std::string& id,
                                                         const std::string& factor, const std::string& code) {
  const auto api = logged_in_api(shared);
  if (!api) return std::unexpected(api.error());
  auto confirmation = submit_factor_request(*api, id, factor, code);
  if (!confirmation) return std::unexpected(error_text(confirmation.error()));
  if (confirmation->is_object()) {
    const auto state = confirmation->find("state");
    if (state != confirmation->end() && *state == "completed") wake_engine(shared);
  }
  return std::move(*confirmation);
}

void cancel_confirmation(Shared& shared, const std::string& id) {
  if (const auto api = logged_in_api(shared)) (void)cancel_confirmation_request(*api, id);
}

}  // namespace orvella
