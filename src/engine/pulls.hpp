// Change pulls: bring the store's copy of a disk tree up to date from the server's change
// feed, page by page, each page stored with its cursor in one transaction. Run by the sync
// worker before and after each reconcile pass. Also the reading of a feed that stores nothing.
#pragma once

#include "api/api.hpp"
#include "engine/shared.hpp"
#include "engine/sync_error.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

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

// How a reading of a feed ended: every page read, stopped by its visitor, or, for the company
// feed, the account has no company (any more) or the pages belong to another scope than the one
// the store's tree was pulled in, so the store's cursor means nothing there.
enum class FeedRead { Ended, Stopped, NoCompany, OtherScope };

// Which feed read_changes reads: the personal one, or the company one whose pages must carry
// `scope`.
struct FeedOf {
  bool company = false;
  std::string scope{};
};

// Reads a tree's changes since `since` without storing anything (the cursor and the store's tree
// stay as they are), handing the items of each page to `visit` in order until it answers true or
// no more pages follow. A pause does not end it. Fails as the pulls do, a stuck feed included.
std::expected<FeedRead, ApiError> read_changes(const Api& api, const FeedOf& feed, std::int64_t since,
                                               const std::function<bool(const std::vector<SyncNode>&)>& visit);

}  // namespace orvella
