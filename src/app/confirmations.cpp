#include "app/confirmations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "api/endpoints.hpp"
#include "app/ui_paths.hpp"
#include "app/withdrawal_texts.hpp"
#include "engine/tree_names.hpp"
#include "store/store.hpp"

namespace orvella {

namespace {

bool deleted_on_computer(const std::optional<Entry>& entry) { return entry && entry->missing; }

std::string withdrawal_text(std::string_view text, std::string_view path) {
  std::string filled(text);
  return filled.replace(filled.find("{}"), 2, path);
}

// Whether anything stands at the page path on the computer now: a file, folder or link at its
// name (links are not followed). The company tree lies in its folder of the same name inside the
// sync folder, so a page path is relative to the sync folder for both trees.
bool stands_on_computer(const std::optional<std::string>& folder, const std::string& path) {
  struct stat st {};
  return folder && ::lstat((std::filesystem::path(*folder) / path).c_str(), &st) == 0;
}

// Why the confirmation can no longer be answered, from the first of its items (those deleted on
// the computer when it was asked for) that is back on the computer (something stands at its
// name now, or a pass has taken it back) or no longer on the disk where it was (a pass dropped
// its entry: deleted or moved there); none while every one is still deleted here and still on
// the disk. The computer is looked at itself: a pass reports a file put back only once it has
// ended, and none runs while sync is paused.
std::optional<std::string> withdrawal(Shared& shared, const std::string& id) {
  std::vector<std::string> targets;
  {
    std::lock_guard lock(shared.confirmations_mutex);
    const auto found = shared.confirmation_targets.find(id);
    if (found == shared.confirmation_targets.end()) return std::nullopt;
    targets = found->second;
  }
  const auto folder = get_config(*shared.store, "folder");
  const auto entries = entries_for_paths(shared, targets);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (stands_on_computer(folder, targets[i]) || (entries[i] && !entries[i]->missing)) {
      return withdrawal_text(kBackOnComputerText, targets[i]);
    }
    if (!entries[i]) return withdrawal_text(kGoneFromDiskText, targets[i]);
  }
  return std::nullopt;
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
  // The items deleted on the computer now are looked at again before every factor: the page
  // learns that one came back only when a pass has taken it back, and none runs while paused.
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
  // An item back on the computer is kept, and one gone from the disk is not looked for: the
  // deletion is withdrawn, not completed.
  if (auto why = withdrawal(shared, id)) {
    (void)cancel_confirmation_request(*api, id);
    return std::unexpected(std::move(*why));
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

std::optional<std::string> cancel_confirmation(Shared& shared, const std::string& id) {
  auto why = withdrawal(shared, id);
  forget_targets(shared, id);
  if (const auto api = logged_in_api(shared)) (void)cancel_confirmation_request(*api, id);
  return why;
}

}  // namespace orvella
