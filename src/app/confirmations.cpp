#include "app/confirmations.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "api/endpoints.hpp"
#include "app/deletion_check.hpp"
#include "engine/tree_names.hpp"

namespace orvella {

namespace {

void forget_deletion(Shared& shared, const std::string& id) {
  std::lock_guard lock(shared.confirmations_mutex);
  shared.open_deletions.erase(id);
}

// Why the open deletion `id` can no longer be confirmed, looked at now on the computer and then
// on the disk; a withdrawal, once made, stands. None for a confirmation that is not a deletion
// of the sync trees (the Safe's), or one forgotten.
std::expected<std::optional<std::string>, std::string> withdrawal(Shared& shared, const Api& api, const std::string& id) {
  std::optional<OpenDeletion> deletion;
  {
    std::lock_guard lock(shared.confirmations_mutex);
    const auto found = shared.open_deletions.find(id);
    if (found == shared.open_deletions.end()) return std::nullopt;
    deletion = found->second;
  }
  if (deletion->withdrawn) return deletion->withdrawn;
  std::optional<std::string> why = changed_on_computer(shared, *deletion);
  if (!why) {
    auto on_disk = changed_on_disk(shared, api, *deletion);
    if (!on_disk) return std::unexpected(error_text(on_disk.error()));
    why = std::move(*on_disk);
  }
  if (why) {
    std::lock_guard lock(shared.confirmations_mutex);
    const auto found = shared.open_deletions.find(id);
    if (found != shared.open_deletions.end()) found->second.withdrawn = why;
  }
  return why;
}

}  // namespace

std::expected<Api, std::string> logged_in_api(Shared& shared) {
  if (auto api = copy_api(shared)) return std::move(*api);
  return std::unexpected(api_error_message(ApiError::login_required()));
}

std::expected<nlohmann::json, std::string> delete_remote(Shared& shared, const std::vector<std::string>& paths) {
  OpenDeletion deletion = record_deletion(shared, paths);
  std::vector<std::int64_t> ids;
  for (const DeletionTarget& target : deletion.targets) ids.push_back(target.node_id);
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
  // What it deletes is looked at again before every code: the page learns that an item came back
  // only when a pass has taken it back, none runs while paused, and the disk's changes reach this
  // computer only at the next pass.
  const auto id = confirmation->is_object() ? confirmation->find("id") : confirmation->end();
  if (id != confirmation->end() && id->is_string()) {
    std::lock_guard lock(shared.confirmations_mutex);
    shared.open_deletions.insert_or_assign(id->get<std::string>(), std::move(deletion));
  }
  return std::move(*confirmation);
}

std::expected<nlohmann::json, std::string> submit_factor(Shared& shared, const std::string& id,
                                                         const std::string& factor, const std::string& code) {
  const auto api = logged_in_api(shared);
  if (!api) return std::unexpected(api.error());
  // An item back on the computer is kept, one gone from the disk is not looked for, and one changed
  // there is not deleted unseen: the deletion is withdrawn, not completed. Without knowing, no
  // code is sent.
  const auto why = withdrawal(shared, *api, id);
  if (!why) return std::unexpected(why.error());
  if (*why) {
    (void)cancel_confirmation_request(*api, id);
    return std::unexpected(**why);
  }
  auto confirmation = submit_factor_request(*api, id, factor, code);
  if (!confirmation) return std::unexpected(error_text(confirmation.error()));
  if (confirmation->is_object()) {
    const auto state = confirmation->find("state");
    if (state != confirmation->end() && *state != "pending") forget_deletion(shared, id);
    if (state != confirmation->end() && *state == "completed") wake_engine(shared);
  }
  return std::move(*confirmation);
}

void cancel_confirmation(Shared& shared, const std::string& id) {
  forget_deletion(shared, id);
  if (const auto api = logged_in_api(shared)) (void)cancel_confirmation_request(*api, id);
}

void forget_open_deletions(Shared& shared) {
  std::lock_guard lock(shared.confirmations_mutex);
  shared.open_deletions.clear();
}

}  // namespace orvella
