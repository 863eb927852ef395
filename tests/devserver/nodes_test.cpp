// Folders, listing, rename and move, and downloads.
#include "fixture.hpp"

namespace orvella::devserver::test {
namespace {

using NodesTest = ServerTest;

// Tests folder creation, listing, rename and move, versioned downloads and the hiding of other
// accounts' nodes through the HTTP API, seeding nodes directly on the server. folder_body builds
// the create-folder request with exist_ok true, so an existing folder of that name is returned
// instead of refused. Node paths checked through server.node and node_at are slash-joined names
// from the tree root, and failed requests must leave the tree's sequence unchanged.
json folder_body(const std::string& name, json parent) {
  return {{"exist_ok", true}, {"name", name}, {"parent_id", std::move(parent)}};
}

TEST_F(NodesTest, CreateFolderRules) {
  auto docs = server.create_folder(personal(), std::nullopt, "docs").value();
  server.create_file(personal(), docs, "note.txt", "n").value();
  auto dead = server.create_folder(personal(), std::nullopt, "dead").value();
  ASSERT_TRUE(server.delete_node(dead));

  auto [s1, made] = call("POST", "/folders", folder_body("new", docs));
  ASSERT_EQ(s1, 200);
  // The new folder is found at docs/new, under the parent given by id.
  EXPECT_EQ(server.node_at(personal(), "docs/new")->id, made["id"]);
  // exist_ok on an existing folder answers 200 with its id alone.
  EXPECT_EQ(call("POST", "/folders", folder_body("docs", nullptr)), std::pair(200, json{{"id", docs}}));

  struct Case {
    json body;
    int status;
  } cases[] = {
      {folder_body("note.txt", docs), 409},
      {folder_body("x", dead), 404},
      {folder_body("x", 999999), 404},
      {folder_body("..", nullptr), 400},
      {folder_body("a/b", nullptr), 400},
      {{{"exist_ok", false}, {"name", "docs"}, {"parent_id", nullptr}}, 409},
      {{{"name", 5}, {"parent_id", nullptr}}, 400},
  };
  // Every case below fails, so the sequence taken here must not move.
  std::int64_t seq = server.sequence(personal());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto [status, body] = call("POST", "/folders", c.body);
    EXPECT_EQ(status, c.status);
    // Each failure, whatever its status, carries a string detail.
    EXPECT_TRUE(body["detail"].is_string());
  }
  EXPECT_EQ(server.sequence(personal()), seq);
}

TEST_F(NodesTest, ListFolderGivesItemsAndCrumbsFromTheTop) {
  auto a = server.create_folder(personal(), std::nullopt, "a").value();
  auto b = server.create_folder(personal(), a, "b").value();
  auto f = server.create_file(personal(), b, "f.bin", "12345").value();
  auto gone = server.create_file(personal(), b, "gone", "").value();
  ASSERT_TRUE(server.delete_node(gone));

  // Listing b shows only live children, so the deleted gone is left out.
  auto [status, out] = call("GET", "/folders/" + std::to_string(b));
  ASSERT_EQ(status, 200);
  ASSERT_EQ(out["items"].size(), 1u);
  EXPECT_EQ(out["items"][0]["id"], f);
  EXPECT_EQ(out["items"][0]["size"], 5);
  // The crumbs run from the top folder down to the listed folder itself, a then b.
  ASSERT_EQ(out["path"].size(), 2u);
  EXPECT_EQ(out["path"][0]["id"], a);
  EXPECT_EQ(out["path"][1]["id"], b);
  for (const json& crumb : out["path"]) {
    for (const char* key : {"id", "kind", "name", "size", "updated_at"}) EXPECT_TRUE(crumb.contains(key)) << key;
  }
  // A file id or a non-numeric id is answered 404 on the folder route.
  EXPECT_EQ(call("GET", "/folders/" + std::to_string(f)).first, 404);
  EXPECT_EQ(call("GET", "/folders/abc").first, 404);
}

TEST_F(NodesTest, RenameAndMove) {
  auto a = server.create_folder(personal(), std::nullopt, "a").value();
  auto b = server.create_folder(personal(), a, "b").value();
  auto f = server.create_file(personal(), std::nullopt, "f.txt", "x").value();
  server.create_file(personal(), a, "taken.txt", "y").value();
  std::string path = "/nodes/" + std::to_string(f);

  // A patch without move only renames, keeping the parent.
  EXPECT_EQ(call("PATCH", path, {{"name", "g.txt"}}).first, 200);
  EXPECT_EQ(server.node(f)->path, "g.txt");
  // Moving into a folder that already has that name gives 409.
  EXPECT_EQ(call("PATCH", path, {{"move", true}, {"name", "taken.txt"}, {"parent_id", a}}).first, 409);
  EXPECT_EQ(call("PATCH", path, {{"move", true}, {"name", "h.txt"}, {"parent_id", b}}).first, 200);
  EXPECT_EQ(server.node(f)->path, "a/b/h.txt");
  // A null parent moves the node to the root.
  EXPECT_EQ(call("PATCH", path, {{"move", true}, {"name", "h.txt"}, {"parent_id", nullptr}}).first, 200);
  EXPECT_EQ(server.node(f)->parent_id, std::nullopt);
  // Moving a folder into its own child b is refused with 400.
  EXPECT_EQ(call("PATCH", "/nodes/" + std::to_string(a), {{"move", true}, {"name", "a"}, {"parent_id", b}}).first, 400);
  EXPECT_EQ(call("PATCH", "/nodes/424242", {{"name", "x"}}).first, 404);
  // All six PATCH requests count, including the 409, 400 and 404 answers.
  EXPECT_EQ(server.request_count("PATCH /nodes/{id}"), 6);
  EXPECT_EQ(server.request_count("POST /uploads"), 0);
}

TEST_F(NodesTest, DownloadByVersion) {
  auto f = server.create_file(personal(), std::nullopt, "f.txt", "one").value();
  // create_file made the first version; add_version adds v2 and makes it current.
  auto v1 = server.node(f)->version_id.value();
  auto v2 = server.add_version(f, "two!").value();
  std::string path = "/api/v1/nodes/" + std::to_string(f) + "/download";

  auto current = client->Get(path.c_str());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->body, "two!");
  EXPECT_EQ(client->Get((path + "?version=" + std::to_string(v1)).c_str())->body, "one");
  EXPECT_EQ(client->Get((path + "?version=" + std::to_string(v2)).c_str())->body, "two!");
  // An unknown version and an unknown node are both 404.
  EXPECT_EQ(client->Get((path + "?version=999").c_str())->status, 404);
  EXPECT_EQ(client->Get("/api/v1/nodes/999/download")->status, 404);
  EXPECT_EQ(server.contents(f, v1), "one");
  // Both versions are kept after the downloads.
  EXPECT_EQ(server.node(f)->versions.size(), 2u);

  auto empty = server.create_file(personal(), std::nullopt, "empty", "").value();
  auto res = client->Get(("/api/v1/nodes/" + std::to_string(empty) + "/download").c_str());
  // An empty file downloads as 200 with an empty body, not an error.
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
}

TEST_F(NodesTest, OtherAccountsNodesAreNotFound) {
  AccountSeed other;
  other.email = "bob@example.test";
  other.password = "pw";
  server.add_account(other);
  // The folder is made in the other account's personal tree, which the fixture's token doesn't
  // reach.
  auto theirs = server.create_folder(TreeKey::personal(other.email), std::nullopt, "private").value();
  // Another account's nodes are answered 404, not 403, whether listed, patched or used as a
  // parent.
  EXPECT_EQ(call("GET", "/folders/" + std::to_string(theirs)).first, 404);
  EXPECT_EQ(call("PATCH", "/nodes/" + std::to_string(theirs), {{"name", "x"}}).first, 404);
  EXPECT_EQ(call("POST", "/folders", folder_body("x", theirs)).first, 404);
}

}  // namespace
}  // namespace orvella::devserver::test
