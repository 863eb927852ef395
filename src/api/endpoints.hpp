// The calls the program makes to the disk server, one function per operation: device login
// and sign-out, change feeds, folders, node changes, downloads, the Safe's key record and
// deletion confirmations. Callers: login/logout commands, the sync engine, backup, the Safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "api/records.hpp"

namespace orvella {

// POST "{server}/api/v1/devices/login" on a fresh client without a token. `server` is
// trimmed of blanks and trailing "/".
std::expected<LoginResult, ApiError> device_login(std::string_view server, std::string_view email,
                                                  std::string_view password,
                                                  const std::optional<std::string>& totp,
                                                  std::string_view computer_name,
                                                  HttpLimits limits = {});

// Removes this device from the account: the first device listed as current, when its id is
// a signed 64-bit integer. Every failure is ignored.
void sign_out_device(const Api& api);

std::expected<SyncChanges, ApiError> get_changes(const Api& api, std::int64_t since);

// None when the account has no company (a 404, whose body is not used).
std::expected<std::optional<CompanyChanges>, ApiError> get_company_changes(const Api& api,
                                                                           std::int64_t since);

// The id of the folder created (or already there); parent none is the top of the disk.
std::expected<std::int64_t, ApiError> create_folder(const Api& api, std::optional<std::int64_t> parent_id,
                                                    std::string_view name);

std::expected<FolderOut, ApiError> list_folder(const Api& api, std::int64_t folder_id);

std::expected<void, ApiError> rename_node(const Api& api, std::int64_t id, std::string_view name);

// New name and parent (none: the top of the tree).
std::expected<void, ApiError> move_node(const Api& api, std::int64_t id, std::string_view name,
                                        std::optional<std::int64_t> parent_id);

// Streams the node's bytes (or those of `version`) into `target`, created or emptied only
// once the server has accepted the request. Bytes written before a failure stay.
std::expected<void, ApiError> download_to_file(const Api& api, std::int64_t node_id,
                                               std::optional<std::int64_t> version,
                                               const std::filesystem::path& target);

// The node's bytes (or those of `version`) go to `sink` once the status is a success (the
// Safe, and the sync engine's own part files). A sink that stops the transfer gives
// NoConnection; the sink keeps its own reason.
std::expected<void, ApiError> download_node(const Api& api, std::int64_t node_id, BodySink& sink,
                                            std::optional<std::int64_t> version = std::nullopt);

// None when the Safe is not enabled (JSON null).
std::expected<std::optional<VaultKeys>, ApiError> get_vault(const Api& api);

// The server's confirmation, any JSON value, unchanged.
std::expected<nlohmann::json, ApiError> create_delete_confirmation(const Api& api,
                                                                   std::span<const std::int64_t> node_ids);

std::expected<nlohmann::json, ApiError> submit_factor_request(const Api& api, std::string_view id,
                                                              std::string_view factor,
                                                              std::string_view code);

std::expected<void, ApiError> cancel_confirmation_request(const Api& api, std::string_view id);

}  // namespace orvella
