// The personal and company change feeds: paging, cursors, deletions and company rights.
#include "fixture.hpp"

namespace orvella::devserver::test {
namespace {

// Tests the personal and company change feeds with a page size of 2, so paging shows after a few
// nodes. Each tree keeps its own sequence, which creates and deletes advance. A feed request
// returns items after since, a new cursor and whether more follow; from zero only live nodes come
// back, while later cursors also report deletions. pull follows cursors until more is false, and
// names reduces items to name and deleted pairs for comparison.
class FeedTest : public ServerTest {
 protected:
  FeedTest() : ServerTest(Options{.page_size = 2}) {}

  // Pulls pages from `since` until `more` is false; returns the items and the last cursor.
  std::pair<json, std::int64_t> pull(const std::string& feed, std::int64_t since) {
    json items = json::array();
    for (;;) {
      auto [status, page] = call("GET", feed + "?since=" + std::to_string(since));
      EXPECT_EQ(status, 200);
      // On a failed page it returns what it has gathered, along with the last cursor that worked.
      if (status != 200) return {items, since};
      // No page may exceed the page size of 2 set in the constructor.
      EXPECT_LE(page["items"].size(), 2u);
      for (const json& item : page["items"]) items.push_back(item);
      // Each page's cursor becomes the next since; an empty page keeps it unchanged.
      since = page["cursor"];
      if (!page["more"].get<bool>()) return {items, since};
    }
  }

  static std::vector<std::pair<std::string, bool>> names(const json& items) {
    std::vector<std::pair<std::string, bool>> out;
    for (const json& i : items) out.emplace_back(i["name"], i["deleted"]);
    return out;
  }
};

TEST_F(FeedTest, SinceZeroGivesTheLiveTreeInPages) {
  auto docs = server.create_folder(personal(), std::nullopt, "docs").value();         // seq 1
  auto gone = server.create_file(personal(), docs, "gone.txt", "x").value();           // seq 2
  server.create_file(personal(), docs, "a.txt", "aaa").value();                        // seq 3
  server.create_file(personal(), std::nullopt, "b.txt", "").value();                   // seq 4
  ASSERT_TRUE(server.delete_node(gone));                                               // seq 5

  // From zero, gone.txt is left out as deleted, leaving docs, a.txt and b.txt; the first page
  // takes seq 1 and seq 3, so its cursor is 3 and more is true.
  auto [status, first] = call("GET", "/sync/changes?since=0");
  ASSERT_EQ(status, 200);
  using P = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(names(first["items"]), (P{{"docs", false}, {"a.txt", false}}));
  EXPECT_EQ(first["cursor"], 3);
  EXPECT_EQ(first["more"], true);
  const json& file = first["items"][1];
  EXPECT_EQ(file["kind"], "file");
  EXPECT_EQ(file["parent_id"], docs);
  EXPECT_EQ(file["size"], 3);
  // The file's SHA-256 as lowercase hex, compared against a fixed expected digest.
  EXPECT_EQ(file["sha256"], "9834876dcfb05cb167a5c24953eba58c4ac89b1adf57f28f2f9d09af107ee8f0");
  EXPECT_TRUE(file["version_id"].is_number_integer());
  EXPECT_TRUE(file["updated_at"].is_string());
  const json& folder = first["items"][0];
  // A top-level folder has null version, digest and parent.
  EXPECT_TRUE(folder["version_id"].is_null() && folder["sha256"].is_null() && folder["parent_id"].is_null());

  // Later pages are ordinary cursors: the deletion after cursor 3 is reported there.
  auto [items, end] = pull("/sync/changes", 3);
  // From cursor 3 come seq 4, b.txt, and seq 5, the deletion of gone.txt, so the feed ends at 5.
  EXPECT_EQ(names(items), (P{{"b.txt", false}, {"gone.txt", true}}));
  EXPECT_EQ(end, 5);

  // Nothing new: an empty page that keeps the cursor.
  auto [status2, empty] = call("GET", "/sync/changes?since=5");
  // Asking from the latest cursor returns no items, the same cursor and more false.
  EXPECT_EQ(empty, (json{{"items", json::array()}, {"cursor", 5}, {"more", false}}));
}

TEST_F(FeedTest, DeletionIsReportedOnceToOlderCursors) {
  auto keep = server.create_file(personal(), std::nullopt, "keep.txt", "k").value();
  auto doomed = server.create_file(personal(), std::nullopt, "doomed.txt", "d").value();
  auto [before, cursor] = pull("/sync/changes", 0);
  ASSERT_EQ(before.size(), 2u);

  ASSERT_TRUE(server.delete_node(doomed));
  // Only the deletion is after the old cursor, so exactly one item returns, marked deleted.
  auto [after, cursor2] = pull("/sync/changes", cursor);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], doomed);
  EXPECT_TRUE(after[0]["deleted"].get<bool>());
  // Pulling again from the new cursor returns nothing more.
  EXPECT_TRUE(pull("/sync/changes", cursor2).first.empty());
  EXPECT_TRUE(server.node(doomed)->deleted);
  EXPECT_FALSE(server.node(keep)->deleted);
}

TEST_F(FeedTest, FolderDeletionTakesItsSubtree) {
  auto top = server.create_folder(personal(), std::nullopt, "top").value();
  auto inner = server.create_folder(personal(), top, "inner").value();
  auto deep = server.create_file(personal(), inner, "deep.txt", "x").value();
  auto side = server.create_file(personal(), std::nullopt, "side.txt", "x").value();
  // Four creates have advanced the sequence, and the cursor is taken after them.
  std::int64_t cursor = server.sequence(personal());

  ASSERT_TRUE(server.delete_node(top));
  auto [items, end] = pull("/sync/changes", cursor);
  std::set<std::int64_t> deleted;
  for (const json& i : items) {
    EXPECT_TRUE(i["deleted"].get<bool>());
    deleted.insert(i["id"].get<std::int64_t>());
  }
  // Deleting top reports its whole subtree as deleted and nothing else.
  EXPECT_EQ(deleted, (std::set<std::int64_t>{top, inner, deep}));
  EXPECT_FALSE(server.node(side)->deleted);
  // Only side.txt is left live.
  EXPECT_EQ(server.live_nodes(personal()).size(), 1u);
}

TEST_F(FeedTest, CompanyFeedCarriesCompanyAndRights) {
  auto shared = server.create_folder(company(), std::nullopt, "Shared").value();
  auto rules = server.create_folder(company(), std::nullopt, "Rules").value();
  // rules becomes the only read-only folder of the company.
  server.set_company_readonly(kCompany, {rules});

  auto [status, page] = call("GET", "/sync/company/changes?since=0");
  ASSERT_EQ(status, 200);
  // A company page also names the company, reports whether it is editable, lists the read-only
  // folder ids and gives a scope string.
  EXPECT_EQ(page["company"], kCompany);
  EXPECT_EQ(page["editable"], true);
  EXPECT_EQ(page["readonly"], json::array({rules}));
  EXPECT_EQ(page["items"].size(), 2u);
  std::string scope = page["scope"];

  // Personal and company trees keep separate sequences.
  EXPECT_EQ(call("GET", "/sync/changes?since=0").second["items"].size(), 0u);

  // Writes: allowed in an ordinary company folder, refused under a read-only one.
  EXPECT_EQ(call("POST", "/folders", {{"exist_ok", true}, {"name", "a"}, {"parent_id", shared}}).first, 200);
  // Creating under a read-only folder, renaming it, or moving a node into it is refused with 403.
  EXPECT_EQ(call("POST", "/folders", {{"exist_ok", true}, {"name", "a"}, {"parent_id", rules}}).first, 403);
  EXPECT_EQ(call("PATCH", "/nodes/" + std::to_string(rules), {{"name", "R"}}).first, 403);
  EXPECT_EQ(call("PATCH", "/nodes/" + std::to_string(shared), {{"move", true}, {"name", "S"}, {"parent_id", rules}}).first,
            403);

  // With editing off, even the ordinary folder refuses both folder creation and upload start.
  server.set_company_editable(kCompany, false);
  server.set_company_scope(kCompany, scope + "-2");
  auto [status2, page2] = call("GET", "/sync/company/changes?since=0");
  EXPECT_EQ(page2["editable"], false);
  // The feed reports whatever scope was last set.
  EXPECT_EQ(page2["scope"], scope + "-2");
  EXPECT_EQ(call("POST", "/folders", {{"exist_ok", true}, {"name", "b"}, {"parent_id", shared}}).first, 403);
  EXPECT_EQ(call("POST", "/uploads", {{"name", "f"}, {"parent_id", shared}, {"size", 1}}).first, 403);
}

TEST_F(FeedTest, AccountWithoutCompanyGets404) {
  AccountSeed solo;
  solo.email = "solo@example.test";
  solo.password = "pw";
  server.add_account(solo);
  // add_device gives a token for the new account, and it replaces the member client used by call.
  client = make_client(server.add_device(solo.email));
  // An account without a company gets 404 on the company feed but 200 on its personal feed.
  EXPECT_EQ(call("GET", "/sync/company/changes?since=0").first, 404);
  EXPECT_EQ(call("GET", "/sync/changes?since=0").first, 200);
  // Leaving out since is a 400, not a full listing.
  EXPECT_EQ(call("GET", "/sync/changes").first, 400);
}

// The Safe's folder and everything in it stay out of the feed; it is reached only through
// listing, its key record and the other calls.
TEST_F(FeedTest, TheSafeIsNeverInTheFeed) {
  server.create_folder(personal(), std::nullopt, "before").value();
  // enable_safe returns an empty optional on failure; on success it carries the Safe's root id and
  // the record that the vault endpoint returns.
  auto safe = server.enable_safe(kEmail, "фраза", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST", 10);
  ASSERT_TRUE(safe.has_value());
  auto [first, cursor] = pull("/sync/changes", 0);
  auto inner = server.create_folder(personal(), safe->root_id, "enc-folder").value();
  server.create_file(personal(), inner, "enc-file", "sealed").value();
  server.create_folder(personal(), std::nullopt, "after").value();
  // Of the three nodes made after the cursor, only the one outside the Safe appears.
  auto [later, end] = pull("/sync/changes", cursor);
  ASSERT_TRUE(server.delete_node(inner));
  // Deleting inside the Safe yields no items either.
  auto [deleted, last] = pull("/sync/changes", end);
  EXPECT_EQ(names(first), (std::vector<std::pair<std::string, bool>>{{"before", false}}));
  EXPECT_EQ(names(later), (std::vector<std::pair<std::string, bool>>{{"after", false}}));
  EXPECT_TRUE(deleted.empty());
  // The cursor still ends at the tree's current sequence although no items came back.
  EXPECT_EQ(last, server.sequence(personal()));

  auto [status, listing] = call("GET", "/folders/" + std::to_string(safe->root_id));
  EXPECT_EQ(status, 200);
  // The listing is empty because enc-folder was deleted.
  EXPECT_EQ(listing["items"].size(), 0u);
  EXPECT_EQ(call("GET", "/vault"), std::pair(200, safe->record));
}

}  // namespace
}  // namespace orvella::devserver::test
