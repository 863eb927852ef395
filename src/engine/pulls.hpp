// Change pulls: bring the store's copy of a disk tree up to date from the server's change
// feed, page by page, each page stored with its cursor in one transaction. Run by the sync
// worker before and after each reconcile pass.
#pragma once

#include "api/api.hpp"
#include "engine/shared.hpp"
#include "engine/sync_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace orvella {

// What the company pull learns from its last page when the account has a company.
struct CompanyInfo {
  std::string company;
  bool editable = false;
  std::set<std::int64_t> readonly;  // top folders that may not be written
  bool operator==(const CompanyInfo&) const = default;
};

// Both pulls end with ServerError when a page announces more pages but its cursor does not
// move past the one asked for (the loop would never end), and with Stopped when, between two
// pages, synchronisation has been paused or `stop` requested.

// Pulls the personal feed into Shared.store until the server says no more pages follow.
std::expected<void, SyncError> pull_changes(Shared& shared, const Api& api, std::stop_token stop = {});

// Pulls the company feed into Shared.company_store. None: the account has no company (the
// server answered 404). A scope that differs from the stored one drops the stored tree and
// pulls it again from the start.
std::expected<std::optional<CompanyInfo>, SyncError> pull_company_changes(Shared& shared, const Api& api,
                                                                          std::stop_token stop = {});

}  // namespace orvella
