/*
 * Drives pull_changes and pull_company_changes against a development server that holds one account
 * with a device. start builds the server, seeds the account, with or without a company, and makes
 * the Api; file and folder create nodes in the personal or the company tree. Each test compares
 * the ids stored by load_remote_tree with the server's live nodes and checks the stored cursor,
 * the company scope and the request counts. Faults are injected to return crafted pages, errors or
 * delays.
 */
#include "engine_fixture.hpp"

#include "api/http_client.hpp"
#include "devserver.hpp"
#include "engine/pulls.hpp"
#include "engine/status_texts.hpp"
#include "store/sync_state.hpp"

#include <algorithm>
#include <stop_token>
#include <thread>

namespace orvella::test {
namespace {

namespace ds = orvella::devserver;

constexpr const char* kEmail = "anna@example.com";
constexpr const char* kCompany = "ООО Ромашка";

class PullsTest : public EngineTest {
 protected:
  // Must run before any helper that uses server_ or api_; calling it again replaces the server.
  void start(ds::Options options = {}, bool company = true) {
    server_ = std::make_unique<ds::DevServer>(options);
    ASSERT_TRUE(server_->start().has_value());
    ds::AccountSeed seed;
    seed.email = kEmail;
    seed.password = "secret";
    seed.name = "Анна";
    if (company) seed.company = kCompany;
    server_->add_account(seed);
    api_ = new_api(server_->base_url(), server_->add_device(kEmail));
  }

  // Each file gets the content "content of " followed by its name; a failed create is reported and
  // returns 0.
  std::int64_t file(const ds::TreeKey& tree, std::optional<std::int64_t> parent, const std::string& name) {
    auto id = server_->create_file(tree, parent, name, "content of " + name);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  std::int64_t folder(const ds::TreeKey& tree, std::optional<std::int64_t> parent, const std::string& name) {
    auto id = server_->create_folder(tree, parent, name);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }

  // Sorted, so the comparison with live_ids ignores the order in which rows are stored.
  static std::vector<std::int64_t> ids(Store& store) {
    std::vector<std::int64_t> out;
    for (const auto& row : load_remote_tree(store)) out.push_back(row.id);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::int64_t> live_ids(const ds::TreeKey& tree) const {
    std::vector<std::int64_t> out;
    for (const auto& node : server_->live_nodes(tree)) out.push_back(node.id);
    std::sort(out.begin(), out.end());
    return out;
  }

  const ds::TreeKey personal_ = ds::TreeKey::personal(kEmail);
  const ds::TreeKey company_ = ds::TreeKey::of_company(kCompany);
  std::unique_ptr<ds::DevServer> server_;
  Api api_;
};

TEST_F(PullsTest, PullsTheWholeTreePageByPageAndKeepsTheCursor) {
  // With two items per page, five nodes take pages of 2, 2 and 1, hence three requests.
  start({.page_size = 2});
  auto docs = folder(personal_, std::nullopt, "Документы");
  file(personal_, docs, "план.txt");
  file(personal_, std::nullopt, "a.txt");
  file(personal_, std::nullopt, "b.txt");
  file(personal_, docs, "c.txt");

  ASSERT_TRUE(pull_changes(shared(), api_).has_value());
  EXPECT_EQ(ids(*shared().store), live_ids(personal_));
  EXPECT_EQ(get_cursor(*shared().store), server_->sequence(personal_));
  EXPECT_EQ(server_->request_count("GET /sync/changes"), 3);

  // A deletion arrives once and leaves the live tree.
  ASSERT_TRUE(server_->delete_node(docs).has_value());
  ASSERT_TRUE(pull_changes(shared(), api_).has_value());
  EXPECT_EQ(ids(*shared().store), live_ids(personal_));
}

TEST_F(PullsTest, AnEmptyPageWithMoreStoresItsCursorForTheNextRequest) {
  start();
  auto early = file(personal_, std::nullopt, "early.txt");
  auto late = file(personal_, std::nullopt, "late.txt");
  auto early_seq = server_->node(early)->seq;
  // The faulty page is empty but says more and carries early's sequence number as its cursor.
  server_->add_fault({.method = "GET",
                      .path_prefix = "/sync/changes",
                      .status = 200,
                      .body = R"({"items":[],"cursor":)" + std::to_string(early_seq) + R"(,"more":true})"});

  ASSERT_TRUE(pull_changes(shared(), api_).has_value());
  // The second request asked since the stored cursor: only the later node arrived.
  EXPECT_EQ(ids(*shared().store), std::vector<std::int64_t>{late});
  EXPECT_EQ(get_cursor(*shared().store), server_->sequence(personal_));
}

TEST_F(PullsTest, AnUnreadablePageStoresNothing) {
  start();
  file(personal_, std::nullopt, "a.txt");
  // Sets the stored cursor to 0 with no nodes; the failed pull must leave this untouched.
  apply_changes(*shared().store, {}, 0);
  // The page has no cursor, so it cannot be decoded.
  server_->add_fault(
      {.method = "GET", .path_prefix = "/sync/changes", .status = 200, .body = R"({"items":[],"more":false})"});

  auto pulled = pull_changes(shared(), api_);
  ASSERT_FALSE(pulled.has_value());
  // A page that cannot be decoded is reported as NoConnection, with the decoding prefix on its
  // text.
  EXPECT_EQ(pulled.error().kind, SyncError::Kind::NoConnection);
  EXPECT_TRUE(pulled.error().text.starts_with(http_failure::kDecoding)) << pulled.error().text;
  EXPECT_TRUE(load_remote_tree(*shared().store).empty());
  EXPECT_EQ(get_cursor(*shared().store), 0);
}

TEST_F(PullsTest, TheFirstCompanyPageStoresItsScopeWithoutAskingAgain) {
  start();
  auto top = folder(company_, std::nullopt, "Проекты");
  auto locked = folder(company_, std::nullopt, "Бухгалтерия");
  file(company_, top, "смета.xlsx");
  // The scope and the read-only folder list arrive with the first page, so no second request is
  // needed.
  server_->set_company_scope(kCompany, "scope-1");
  server_->set_company_readonly(kCompany, {locked});

  auto info = pull_company_changes(shared(), api_);
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ(**info, (CompanyInfo{kCompany, true, {locked}}));
  EXPECT_EQ(server_->request_count("GET /sync/company/changes"), 1);
  EXPECT_EQ(get_config(*shared().company_store, "scope"), "scope-1");
  EXPECT_EQ(ids(*shared().company_store), live_ids(company_));
  // Company nodes go to the company store only.
  EXPECT_TRUE(load_remote_tree(*shared().store).empty());
}

TEST_F(PullsTest, ANewScopeDropsTheStoredTreeAndPullsFromTheStart) {
  start();
  file(company_, std::nullopt, "new.txt");
  server_->set_company_scope(kCompany, "scope-2");
  Store& store = *shared().company_store;
  // Seeds the company store with node 999 at cursor 120, scope-1 and a matching entry.
  apply_changes(store, {SyncNode{.id = 999, .kind = "file", .name = "old.txt"}}, 120);
  set_config(store, "scope", "scope-1");
  put_entry(store, "old.txt", 999, "file", 1, std::nullopt, 3, 4);

  auto info = pull_company_changes(shared(), api_);
  ASSERT_TRUE(info.has_value() && info->has_value());
  // The first page reveals scope-2, the stored tree and cursor are dropped, and a second request
  // pulls from the start.
  EXPECT_EQ(server_->request_count("GET /sync/company/changes"), 2);
  EXPECT_EQ(ids(store), live_ids(company_));
  EXPECT_EQ(get_config(store, "scope"), "scope-2");
  EXPECT_EQ(load_entries(store).count("old.txt"), 1u);  // the entries stay
}

TEST_F(PullsTest, AScopeChangeBetweenTwoPagesRestartsThePull) {
  start();
  file(company_, std::nullopt, "real.txt");
  server_->set_company_scope(kCompany, "scope-B");
  // The injected first page reports scope-A, cursor 1 and more, while the server's own pages
  // report scope-B.
  server_->add_fault({.method = "GET",
                      .path_prefix = "/sync/company/changes",
                      .status = 200,
                      .body = R"({"items":[{"id":777,"kind":"file","name":"stale.txt","size":1,"deleted":false}],)"
                              R"("cursor":1,"more":true,"company":"x","scope":"scope-A","editable":true})"});

  auto info = pull_company_changes(shared(), api_);
  ASSERT_TRUE(info.has_value() && info->has_value());
  // The faulty page, the next page showing scope-B and the pull restarted from the start make
  // three requests, and node 777 is not kept.
  EXPECT_EQ(server_->request_count("GET /sync/company/changes"), 3);
  EXPECT_EQ(ids(*shared().company_store), live_ids(company_));
  EXPECT_EQ(get_config(*shared().company_store, "scope"), "scope-B");
}

TEST_F(PullsTest, NoCompanyAnswersNoneAndStoresNothing) {
  start({}, /*company=*/false);
  Store& store = *shared().company_store;
  // Seeds the company store with node 5 at cursor 40, which must survive the pull.
  apply_changes(store, {SyncNode{.id = 5, .kind = "folder", .name = "Общее"}}, 40);

  auto info = pull_company_changes(shared(), api_);
  ASSERT_TRUE(info.has_value());
  // A success that holds no value means the account has no company.
  EXPECT_FALSE(info->has_value());
  EXPECT_EQ(get_cursor(store), 40);
  EXPECT_EQ(ids(store), std::vector<std::int64_t>{5});
}

TEST_F(PullsTest, ServerFailuresEndThePullWithTheirKind) {
  start();
  server_->add_fault({.method = "GET", .path_prefix = "/sync/company/changes", .status = 403,
                      .body = R"({"detail":"Нет доступа"})"});
  auto company = pull_company_changes(shared(), api_);
  ASSERT_FALSE(company.has_value());
  // The server's detail text is kept inside the forbidden error.
  EXPECT_EQ(company.error(), SyncError(ApiError::forbidden("Нет доступа")));

  server_->add_fault({.method = "GET", .path_prefix = "/sync/changes", .status = 404});
  auto personal = pull_changes(shared(), api_);
  ASSERT_FALSE(personal.has_value());
  // A 404 counts as a server error.
  EXPECT_EQ(personal.error().kind, SyncError::Kind::ServerError);
}

// A page that announces more pages but does not move the cursor past the one asked for would be
// asked for again and again: the pull ends with an error at once and the page is not stored.
TEST_F(PullsTest, APageWhoseCursorDoesNotAdvanceEndsThePull) {
  start();
  const SyncError stuck = ApiError::server_error(std::string(kDetailFeedStuck));
  const struct {
    std::int64_t stored;
    std::int64_t answered;
  } cases[] = {{0, 0}, {7, 7}, {7, 3}, {7, -1}};
  for (const auto& c : cases) {
    server_->reset_counts();
    apply_changes(*shared().store, {}, c.stored);
    // With times at 1000 the fault would keep answering repeated requests, so a count of one
    // proves the pull did not ask again.
    server_->add_fault({.method = "GET", .path_prefix = "/sync/changes", .times = 1000, .status = 200,
                        .body = R"({"items":[{"id":31,"kind":"file","name":"x","size":1,"deleted":false}],"cursor":)" +
                                std::to_string(c.answered) + R"(,"more":true})"});
    auto pulled = pull_changes(shared(), api_);
    ASSERT_FALSE(pulled.has_value()) << c.stored << " " << c.answered;
    EXPECT_EQ(pulled.error(), stuck);
    EXPECT_EQ(server_->request_count("GET /sync/changes"), 1);
    EXPECT_EQ(get_cursor(*shared().store), c.stored);
    EXPECT_TRUE(load_remote_tree(*shared().store).empty());
    // Faults are cleared so that the next case runs with only its own fault.
    server_->clear_faults();
  }

  // A company page that answers cursor 0 with more is rejected the same way, after one request.
  server_->add_fault({.method = "GET", .path_prefix = "/sync/company/changes", .times = 1000, .status = 200,
                      .body = R"({"items":[],"cursor":0,"more":true,"company":"x","scope":"s","editable":true})"});
  auto company = pull_company_changes(shared(), api_);
  ASSERT_FALSE(company.has_value());
  EXPECT_EQ(company.error(), stuck);
  EXPECT_EQ(server_->request_count("GET /sync/company/changes"), 1);
}

// Pausing, or stopping the worker, while a page is on its way ends the pull once that page is
// stored, before the next request.
TEST_F(PullsTest, PauseAndStopEndThePullBetweenPages) {
  for (const bool by_pause : {true, false}) {
    // Each round gets a fresh server; page_size 1 means each page carries one node.
    start({.page_size = 1});
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) file(personal_, std::nullopt, name);
    for (const char* name : {"d.txt", "e.txt"}) file(company_, std::nullopt, name);
    shared().paused = false;
    for (const char* feed : {"/sync/changes", "/sync/company/changes"}) {
      // Each feed's pages go into its own store.
      Store& store = std::string(feed) == "/sync/changes" ? *shared().store : *shared().company_store;
      const std::string endpoint = std::string("GET ") + feed;
      server_->reset_counts();
      // Every request on the feed is delayed by half a second, which leaves time to pause or stop
      // while the first page is on its way.
      server_->add_fault({.method = "GET", .path_prefix = feed, .action = ds::FaultAction::Delay,
                          .delay = std::chrono::milliseconds(500)});
      std::stop_source stop;
      std::jthread interrupt([&] {
        while (server_->request_count(endpoint) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (by_pause) {
          shared().paused = true;
        } else {
          stop.request_stop();
        }
      });
      std::expected<void, SyncError> pulled;
      if (std::string(feed) == "/sync/changes") {
        pulled = pull_changes(shared(), api_, stop.get_token());
      } else if (auto company = pull_company_changes(shared(), api_, stop.get_token()); !company) {
        pulled = std::unexpected(company.error());
      }
      interrupt.join();
      ASSERT_FALSE(pulled.has_value()) << feed;
      EXPECT_EQ(pulled.error(), SyncError::stopped());
      EXPECT_EQ(server_->request_count(endpoint), 1) << feed;
      EXPECT_EQ(load_remote_tree(store).size(), 1u) << feed;  // the page on its way was stored
      // Unpauses before the next feed so that it is not ended at once.
      shared().paused = false;
    }
    // Clears both stores so the next round starts empty.
    reset_sync(*shared().store);
    reset_sync(*shared().company_store);
  }
}

}  // namespace
}  // namespace orvella::test
