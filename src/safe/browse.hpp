// Browsing the Safe: the name rule of its items, a decrypted and ordered folder listing, and
// the commands `safe_list`, `safe_mkdir`, `safe_rename` and `safe_delete`, which the command
// dispatcher runs as tasks. The upload and download use the name rule and the listing too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "safe/safe_state.hpp"

namespace orvella {

struct SafePathEntry {
  std::int64_t id = 0;
  std::string name;  // decrypted, or "…"
};

struct SafeItem {
  std::int64_t id = 0;
  std::string kind;  // as the server sends it
  std::string name;  // decrypted, or "…"
  std::uint64_t size = 0;  // plaintext size of a file, else 0
  std::int64_t stored_size = 0;
  std::string updated_at;
};

struct SafeListing {
  std::int64_t folder_id = 0;
  std::int64_t root_id = 0;
  std::vector<SafePathEntry> path;  // crumbs without the Safe's root
  std::vector<SafeItem> items;      // folders first, then by lower-cased name
};

// The reply of `safe_list`, keys in the listing's order.
std::string safe_listing_json(const SafeListing& listing);

// Whether the Safe takes the name (safe_name_well_formed, at most kSafeNameMaxBytes); else the
// text the page shows.
std::expected<void, std::string> check_safe_name(std::string_view name);

// Whether `a` goes before `b`: folders first, then by lower-cased name as bytes.
bool safe_entry_order(const SafeItem& a, const SafeItem& b);

std::expected<SafeListing, std::string> list_safe_folder(const Api& api, const OpenSafe& safe, std::int64_t folder_id);

std::expected<SafeListing, std::string> safe_list(Shared& shared, SafeState& safe, std::optional<std::int64_t> folder_id);
std::expected<void, std::string> safe_mkdir(Shared& shared, SafeState& safe, std::int64_t folder_id,
                                            const std::string& name);
std::expected<void, std::string> safe_rename(Shared& shared, SafeState& safe, std::int64_t folder_id,
                                             std::int64_t node_id, const std::string& name);
// The server's confirmation, unchanged ("need_totp" when the server asks for a code).
std::expected<nlohmann::json, std::string> safe_delete(Shared& shared, SafeState& safe,
                                                       std::span<const std::int64_t> node_ids);

}  // namespace orvella
