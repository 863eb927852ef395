#include "engine/pulls.hpp"

#include "api/endpoints.hpp"
#include "store/sync_state.hpp"

namespace orvella {

std::expected<void, SyncError> pull_changes(Shared& shared, const Api& api) {
  Store& store = *shared.store;
  for (;;) {
    auto page = get_changes(api, get_cursor(store));
    if (!page) return std::unexpected(page.error());
    apply_changes(store, page->items, page->cursor);
    if (!page->more) return {};
  }
}

std::expected<std::optional<CompanyInfo>, SyncError> pull_company_changes(Shared& shared, const Api& api) {
  Store& store = *shared.company_store;
  for (;;) {
    auto reply = get_company_changes(api, get_cursor(store));
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) return std::nullopt;
    const CompanyChanges& page = **reply;

    auto stored_scope = get_config(store, "scope");
    if (!stored_scope || *stored_scope != page.scope) {
      std::int64_t old_cursor = get_cursor(store);
      reset_remote_tree(store);
      set_config(store, "scope", page.scope);
      // A page asked for since a later cursor only holds changes of the old scope's tree:
      // start again from the whole tree. A page since 0 already is the whole tree.
      if (old_cursor != 0) continue;
    }

    apply_changes(store, page.items, page.cursor);
    if (!page.more) {
      return CompanyInfo{page.company, page.editable, {page.readonly.begin(), page.readonly.end()}};
    }
  }
}

}  // namespace orvella
