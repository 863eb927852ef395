#include "engine/pulls.hpp"

#include "api/endpoints.hpp"
#include "engine/status_texts.hpp"
#include "store/sync_state.hpp"

namespace orvella {

namespace {

bool stopping(const Shared& shared, const std::stop_token& stop) {
  return shared.paused.load() || stop.stop_requested();
}

// A page asked for since `since` that announces more pages must move the cursor past it, or
// the next request would ask the same again, for ever. Such a page is not stored.
bool stuck(std::int64_t since, std::int64_t cursor, bool more) { return more && cursor <= since; }

ApiError feed_stuck() { return ApiError::server_error(std::string(kDetailFeedStuck)); }

}  // namespace

std::expected<void, SyncError> pull_changes(Shared& shared, const Api& api, std::stop_token stop) {
  Store& store = *shared.store;
  for (;;) {
    const std::int64_t since = get_cursor(store);
    auto page = get_changes(api, since);
    if (!page) return std::unexpected(page.error());
    if (stuck(since, page->cursor, page->more)) return std::unexpected(feed_stuck());
    apply_changes(store, page->items, page->cursor);
    if (!page->more) return {};
    if (stopping(shared, stop)) return std::unexpected(SyncError::stopped());
  }
}

std::expected<std::optional<CompanyInfo>, SyncError> pull_company_changes(Shared& shared, const Api& api,
                                                                          std::stop_token stop) {
  Store& store = *shared.company_store;
  for (;;) {
    const std::int64_t since = get_cursor(store);
    auto reply = get_company_changes(api, since);
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) return std::nullopt;
    const CompanyChanges& page = **reply;

    auto stored_scope = get_config(store, "scope");
    if (!stored_scope || *stored_scope != page.scope) {
      const std::int64_t old_cursor = get_cursor(store);
      reset_remote_tree(store);
      set_config(store, "scope", page.scope);
      // A page asked for since a later cursor only holds changes of the old scope's tree:
      // start again from the whole tree. A page since 0 already is the whole tree.
      if (old_cursor != 0) {
        if (stopping(shared, stop)) return std::unexpected(SyncError::stopped());
        continue;
      }
    }

    if (stuck(since, page.cursor, page.more)) return std::unexpected(feed_stuck());
    apply_changes(store, page.items, page.cursor);
    if (!page.more) {
      return CompanyInfo{page.company, page.editable, {page.readonly.begin(), page.readonly.end()}};
    }
    if (stopping(shared, stop)) return std::unexpected(SyncError::stopped());
  }
}

std::expected<FeedRead, ApiError> read_changes(const Api& api, const FeedOf& feed, std::int64_t since,
                                               const std::function<bool(const std::vector<SyncNode>&)>& visit) {
  for (;;) {
    SyncChanges page;
    if (feed.company) {
      auto reply = get_company_changes(api, since);
      if (!reply) return std::unexpected(reply.error());
      if (!*reply) return FeedRead::NoCompany;
      if ((*reply)->scope != feed.scope) return FeedRead::OtherScope;
      page = {std::move((*reply)->items), (*reply)->cursor, (*reply)->more};
    } else {
      auto reply = get_changes(api, since);
      if (!reply) return std::unexpected(reply.error());
      page = std::move(*reply);
    }
    if (stuck(since, page.cursor, page.more)) return std::unexpected(feed_stuck());
    if (visit(page.items)) return FeedRead::Stopped;
    if (!page.more) return FeedRead::Ended;
    since = page.cursor;
  }
}

}  // namespace orvella
