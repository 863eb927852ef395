// Strict reading of the server's JSON records: one JSON value per body, exact types and
// ranges, listed keys at most once, unknown keys ignored. Used by read_record (api.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "api/records.hpp"

namespace orvella {

// Each returns false, leaving `out` unspecified, when the body is not that record.
bool parse_record(std::string_view body, SyncChanges& out);
bool parse_record(std::string_view body, CompanyChanges& out);
bool parse_record(std::string_view body, FolderOut& out);
bool parse_record(std::string_view body, NodeRef& out);
bool parse_record(std::string_view body, UploadOut& out);
bool parse_record(std::string_view body, UploadDone& out);
bool parse_record(std::string_view body, LoginResult& out);
// JSON null gives none; anything else must be the record.
bool parse_record(std::string_view body, std::optional<VaultKeys>& out);

}  // namespace orvella
