#include "app/confirmations.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <cstdint>

#include "api/endpoints.hpp"
#include "app/ui_paths.hpp"
#include "engine/tree_names.hpp"

namespace orvella {

namespace {

bool deleted_on_computer(const std::optional<Entry>& entry) { return entry && entry->missing; }

std::string came_back_text(std::string_view path) {
  return "«" + std::string(path) + "» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.";
}

// The first item of the confirmation that was deleted on the computer when it was asked for
// and no longer is (written again, or brought back); none while they all still are.
std::optional<std::string> came_back(Shared& shared, const std::string& id) {
  std::vector<std::string> targets;
  {
    std::lock_guard lock(shared.confirmations_mutex);
    const auto found = shared.confirmation_targets.find(id);
    if (found == shared.confirmation_targets.end()) return std::nullopt;
    targets = found->second;
  }
  const auto entries = entries_for_paths(shared, targets);
  const auto back = std::ranges::find_if_not(entries, deleted_on_computer);
  if (back == entries.end()) return std::nullopt;
  return targets[static_cast<std::size_t>(back - entries.begin())];
}

void forget_targets(Shared& shared, const std::string& id) {
  std::lock_guard lock(shared.confirmations_mutex);
  shared.confirmation_targets.erase(id);
}

}  // namespace

std::expected<Api, std::string> logged_in_api(Shared& shared) {
  if (auto api = copy_api(shared)) return std::move(*api);
  return std::unexpected(api_error_message(ApiError::login_required()));
}

std::expected<nlohmann::json, std::string> delete_remote(Shared& shared, const std::vector<std::string>& paths) {
  const auto entries = entries_for_paths(shared, paths);
  std::vector<std::int64_t> ids;
  for (const auto& entry : entries) {
    if (entry) ids.push_back(entry->node_id);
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
  // The page learns that a file came back only when the pass that took it back has ended;
  // the items are looked at again before every factor.
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (deleted_on_computer(entries[i])) targets.push_back(paths[i]);
  }
  const auto id = confirmation->is_object() ? confirmation->find("id") : confirmation->end();
  if (!targets.empty() && id != confirmation->end() && id->is_string()) {
    std::lock_guard lock(shared.confirmations_mutex);
    shared.confirmation_targets.insert_or_assign(id->get<std::string>(), std::move(targets));
  }
  return std::move(*confirmation);
}

std::expected<nlohmann::json, std::string> submit_factor(Shared& shared, const std::string& id,
                                                         const std::string& factor, const std::string& code) {
  const auto api = logged_in_api(shared);
  if (!api) return std::unexpected(api.error());
  // A file written again on the computer is kept: its deletion is withdrawn, not completed.
  if (const auto back = came_back(shared, id)) {
    (void)cancel_confirmation_request(*api, id);
    return std::unexpected(came_back_text(*back));
  }
  auto confirmation = submit_factor_request(*api, id, factor, code);
  if (!confirmation) return std::unexpected(error_text(confirmation.error()));
  if (confirmation->is_object()) {
    const auto state = confirmation->find("state");
    if (state != confirmation->end() && *state != "pending") forget_targets(shared, id);
    if (state != confirmation->end() && *state == "completed") wake_engine(shared);
  }
  return std::move(*confirmation);
}

void cancel_confirmation(Shared& shared, const std::string& id) {
  forget_targets(shared, id);
  if (const auto api = logged_in_api(shared)) (void)cancel_confirmation_request(*api, id);
}

}  // namespace orvella
