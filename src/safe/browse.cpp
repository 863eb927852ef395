/*
 * Decrypts and orders the Safe's folder listings and runs the Safe's name-changing commands
 * against the server. Every command first passes `guard`, which checks the login and then the open
 * Safe, and works on the copies it returns. `list_safe_folder` decrypts each item name and crumb,
 * converts file sizes, sorts folders first and drops the root crumb. `safe_mkdir` and
 * `safe_rename` go through `free_name`, which lists the target folder again to reject a duplicate
 * before the name is encrypted and sent. `safe_delete` only guards and then passes on the server's
 * confirmation.
 */
#include "safe/browse.hpp"

#include <algorithm>

#include "api/endpoints.hpp"
#include "engine/tree_names.hpp"
#include "platform/text.hpp"
#include "safe/safe_texts.hpp"
#include "vault/names.hpp"
#include "vault/safe_file.hpp"

namespace orvella {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Works as a failure for any `std::expected<T, std::string>` return, since the unexpected string
// converts to each of them.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// A name that does not decrypt is shown as the placeholder, so one unreadable item does not make
// the whole listing fail.
std::string shown_name(const KeyBytes& master, std::string_view encrypted) {
  return decrypt_name(master, encrypted).value_or(std::string(safe_texts::kUnreadableName));
}

// The guards of every browsing command: logged in, then the Safe open (renewing its use).
struct Guarded {
  Api api;
  OpenSafe safe;
};

// The session is checked before the key, so a logged-out caller gets the login text even when the
// Safe is closed. Only a passed session reaches `unlocked_key`, which renews the last use or
// forgets an idle key.
std::expected<Guarded, std::string> guard(Shared& shared, SafeState& safe) {
  auto api = current_session(shared);
  if (!api) return std::unexpected(std::move(api.error()));
  auto key = unlocked_key(safe);
  if (!key) return std::unexpected(std::move(key.error()));
  return Guarded{std::move(*api), std::move(*key)};
}

// Trims, checks and lists for a new name in `folder_id`; fails when another item than
// `except` already has the name in any letter case. Gives the trimmed name.
std::expected<std::string, std::string> free_name(const Guarded& g, std::int64_t folder_id, const std::string& typed,
                                                  std::optional<std::int64_t> except) {
  // Trimming comes first, so " a " and "a" count as one name, and the trimmed form is what gets
  // encrypted.
  std::string name = trim_unicode(typed);
  if (auto ok = check_safe_name(name); !ok) return std::unexpected(std::move(ok.error()));
  const auto listing = list_safe_folder(g.api, g.safe, folder_id);
  if (!listing) return std::unexpected(listing.error());
  const std::string lower = to_lower_full(name);
  for (const SafeItem& item : listing->items) {
    // `except` lets a rename of an item to its own name in another case pass. For mkdir it is
    // nullopt, which equals no id, so every item is checked.
    if (item.id != except && to_lower_full(item.name) == lower) return fail(safe_texts::kDuplicate);
  }
  return name;
}

}  // namespace

std::string safe_listing_json(const SafeListing& listing) {
  OrderedJson path = OrderedJson::array();
  for (const SafePathEntry& entry : listing.path) path.push_back({{"id", entry.id}, {"name", entry.name}});
  OrderedJson items = OrderedJson::array();
  for (const SafeItem& item : listing.items) {
    items.push_back({{"id", item.id},
                     {"kind", item.kind},
                     {"name", item.name},
                     {"size", item.size},
                     {"stored_size", item.stored_size},
                     {"updated_at", item.updated_at}});
  }
  const OrderedJson out = {
      {"folder_id", listing.folder_id}, {"root_id", listing.root_id}, {"path", path}, {"items", items}};
  // The replace handler puts U+FFFD for any bytes that are not valid UTF-8 instead of throwing.
  return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Form is checked before length, so a malformed name gets the plain rejection rather than the
// too-long text with the name quoted inside.
std::expected<void, std::string> check_safe_name(std::string_view name) {
  if (!safe_name_well_formed(name)) return fail(safe_texts::kBadName);
  // The limit counts bytes, not characters: each Cyrillic letter takes two bytes in UTF-8.
  if (name.size() > kSafeNameMaxBytes) {
    return fail(std::string(safe_texts::kNameTooLongOpen) + std::string(name) + std::string(safe_texts::kNameTooLongClose));
  }
  return {};
}

// Any folder goes before any non-folder. Otherwise names compare lower-cased, so a file "a" goes
// before a file "B", because "a" < "b".
bool safe_entry_order(const SafeItem& a, const SafeItem& b) {
  const bool a_folder = a.kind == "folder", b_folder = b.kind == "folder";
  if (a_folder != b_folder) return a_folder;
  // std::string compares as unsigned bytes, shorter prefix first.
  return to_lower_full(a.name) < to_lower_full(b.name);
}

std::expected<SafeListing, std::string> list_safe_folder(const Api& api, const OpenSafe& safe, std::int64_t folder_id) {
  const auto folder = list_folder(api, folder_id);
  if (!folder) return std::unexpected(api_error_message(folder.error()));
  SafeListing listing{folder_id, safe.root_id, {}, {}};
  for (const FolderItem& item : folder->items) {
    // Only "file" items get a plaintext size derived from the stored one; other kinds get 0, while
    // stored_size keeps the server's number.
    listing.items.push_back({item.id, item.kind, shown_name(safe.key, item.name),
                             item.kind == "file" ? safe_plain_size(item.size) : 0, item.size, item.updated_at});
  }
  // The sort is stable, so names equal once lower-cased, such as "Doc" and "doc", keep the
  // server's order.
  std::ranges::stable_sort(listing.items, safe_entry_order);
  for (const FolderItem& crumb : folder->path) {
    // Listing the root itself therefore gives an empty path.
    if (crumb.id != safe.root_id) listing.path.push_back({crumb.id, shown_name(safe.key, crumb.name)});
  }
  return listing;
}

std::expected<SafeListing, std::string> safe_list(Shared& shared, SafeState& safe, std::optional<std::int64_t> folder_id) {
  const auto g = guard(shared, safe);
  if (!g) return std::unexpected(g.error());
  // Without a folder the Safe's root is listed.
  return list_safe_folder(g->api, g->safe, folder_id.value_or(g->safe.root_id));
}

std::expected<void, std::string> safe_mkdir(Shared& shared, SafeState& safe, std::int64_t folder_id,
                                            const std::string& name) {
  const auto g = guard(shared, safe);
  if (!g) return std::unexpected(g.error());
  const auto free = free_name(*g, folder_id, name, std::nullopt);
  if (!free) return std::unexpected(free.error());
  // The server receives only the encrypted form of the trimmed name.
  if (auto made = create_folder(g->api, folder_id, encrypt_name(g->safe.key, *free)); !made) {
    return std::unexpected(api_error_message(made.error()));
  }
  return {};
}

std::expected<void, std::string> safe_rename(Shared& shared, SafeState& safe, std::int64_t folder_id,
                                             std::int64_t node_id, const std::string& name) {
  const auto g = guard(shared, safe);
  if (!g) return std::unexpected(g.error());
  const auto free = free_name(*g, folder_id, name, node_id);
  if (!free) return std::unexpected(free.error());
  // `folder_id` serves only the duplicate check; the server call itself names the node alone.
  if (auto renamed = rename_node(g->api, node_id, encrypt_name(g->safe.key, *free)); !renamed) {
    return std::unexpected(api_error_message(renamed.error()));
  }
  return {};
}

std::expected<nlohmann::json, std::string> safe_delete(Shared& shared, SafeState& safe,
                                                       std::span<const std::int64_t> node_ids) {
  // The key is not used, but deleting still needs an open Safe.
  const auto g = guard(shared, safe);
  if (!g) return std::unexpected(g.error());
  auto confirmation = create_delete_confirmation(g->api, node_ids);
  if (!confirmation) return std::unexpected(error_text(confirmation.error()));
  return std::move(*confirmation);
}

}  // namespace orvella
