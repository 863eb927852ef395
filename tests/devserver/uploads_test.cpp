// Chunked uploads: opening rules, part sizes, completion checks and the versions they make.
#include <openssl/evp.h>

#include "fixture.hpp"

namespace orvella::devserver::test {
namespace {

// Hashes data with SHA-256 and returns the 32-byte digest as 64 lowercase hex characters, the form
// an opening body's sha256 field carries.
std::string sha256(const std::string& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high nibble goes first, then the low one: a byte 0xa3 adds "a" and then "3".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Both the size and the digest come from data, so the body matches what upload later sends unless
// a test alters the parts. A null base and a false if_absent mean the body names no base version.
json file_body(const std::string& name, json parent, const std::string& data, json base = nullptr,
               bool if_absent = false) {
  return {{"base_version_id", std::move(base)}, {"if_absent", if_absent}, {"name", name},
          {"parent_id", std::move(parent)},     {"sha256", sha256(data)}, {"size", data.size()}};
}

class UploadsTest : public ServerTest {
 protected:
  // Parts of 4 bytes keep the counts small: a 10-byte file opens as 3 parts of 4, 4 and 2 bytes.
  UploadsTest() : ServerTest(Options{.part_bytes = 4}) {}

  // Opens, sends every part and completes; returns the completion's status and body.
  std::pair<int, json> upload(const json& open, const std::string& data) {
    auto [status, out] = call("POST", "/uploads", open);
    // A refused opening is returned as it is, and no part is sent.
    if (status != 200) return {status, out};
    std::string id = out["id"];
    // The loop follows the part count the server returned, not the data length. Part n is
    // data.substr(n * 4, 4), and substr shortens the last part: "0123456789" gives "0123", "4567"
    // and "89". The 4 here must stay equal to part_bytes in the constructor.
    for (std::uint64_t n = 0; n < out["parts"].get<std::uint64_t>(); ++n) {
      auto [ps, pb] = put_raw("/uploads/" + id + "/parts/" + std::to_string(n), data.substr(n * 4, 4));
      EXPECT_EQ(ps, 204) << pb;
    }
    // Completion is sent even when a part was refused, so the server's own check decides the
    // result.
    return call("POST", "/uploads/" + id + "/complete");
  }
};

TEST_F(UploadsTest, NewFileInParts) {
  auto docs = server.create_folder(personal(), std::nullopt, "docs").value();
  std::int64_t seq = server.sequence(personal());
  auto [status, open] = call("POST", "/uploads", file_body("f.bin", docs, "0123456789"));
  ASSERT_EQ(status, 200);
  EXPECT_TRUE(open["id"].is_string());
  EXPECT_EQ(open["part_bytes"], 4);
  EXPECT_EQ(open["parts"], 3);
  EXPECT_EQ(server.sequence(personal()), seq);  // nothing exists before completion

  // This opens a second upload, because the first one's parts were never sent. The first upload
  // stays open and makes nothing.
  auto [done_status, done] = upload(file_body("f.bin", docs, "0123456789"), "0123456789");
  ASSERT_EQ(done_status, 200) << done;
  auto node = server.node_at(personal(), "docs/f.bin");
  ASSERT_TRUE(node);
  EXPECT_EQ(done["node"]["id"], node->id);
  EXPECT_EQ(done["version_id"], node->version_id.value());
  EXPECT_EQ(server.contents(node->id), "0123456789");
  EXPECT_GT(server.sequence(personal()), seq);
  // Only the second upload sent parts, so the three PUTs counted are all its own.
  EXPECT_EQ(server.request_count("PUT /uploads/{id}/parts/{n}"), 3);
}

TEST_F(UploadsTest, OpeningRules) {
  auto f = server.create_file(personal(), std::nullopt, "f.txt", "old").value();
  auto v1 = server.node(f)->version_id.value();
  server.create_folder(personal(), std::nullopt, "dir").value();

  // Each body must be refused with its status and a string detail. v1 + 100 is not the current
  // version of f.txt, 99999 names no folder, and the negative-size body has no sha256 at all.
  struct Case {
    const char* what;
    json body;
    int status;
  } cases[] = {
      {"if_absent and the file exists", file_body("f.txt", nullptr, "new", nullptr, true), 409},
      {"base version moved on", file_body("f.txt", nullptr, "new", v1 + 100), 409},
      {"base version of a missing file", file_body("nope.txt", nullptr, "new", v1), 409},
      {"a folder has the name", file_body("dir", nullptr, "new"), 409},
      {"unknown parent", file_body("x", 99999, "new"), 404},
      {"bad name", file_body("", nullptr, "new"), 400},
      {"negative size", {{"name", "x"}, {"parent_id", nullptr}, {"size", -1}}, 400},
  };
  for (const auto& c : cases) {
    auto [status, body] = call("POST", "/uploads", c.body);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_TRUE(body["detail"].is_string()) << c.what;
  }
}

TEST_F(UploadsTest, ExistingFileGetsANewVersion) {
  auto f = server.create_file(personal(), std::nullopt, "f.txt", "old").value();
  auto v1 = server.node(f)->version_id.value();

  // With the matching base version, and without any base (as the backup does).
  auto [s1, d1] = upload(file_body("f.txt", nullptr, "newer", v1), "newer");
  ASSERT_EQ(s1, 200) << d1;
  // A body with no base replaces whatever version is current, as the first upload did with v1.
  auto [s2, d2] = upload(file_body("f.txt", nullptr, "newest"), "newest");
  ASSERT_EQ(s2, 200) << d2;
  EXPECT_EQ(d1["node"]["id"], f);
  EXPECT_EQ(d2["node"]["id"], f);
  // There are three versions: "old" from create_file and one for each completed upload.
  EXPECT_EQ(server.node(f)->versions.size(), 3u);
  EXPECT_EQ(server.contents(f), "newest");
  EXPECT_EQ(server.contents(f, v1), "old");

  // The disk moved on between opening and completing: the completion is refused.
  auto [s3, open] = call("POST", "/uploads", file_body("f.txt", nullptr, "late", d2["version_id"]));
  ASSERT_EQ(s3, 200);
  server.add_version(f, "other device").value();
  std::string id = open["id"];
  EXPECT_EQ(put_raw("/uploads/" + id + "/parts/0", "late").first, 204);
  EXPECT_EQ(call("POST", "/uploads/" + id + "/complete").first, 409);
}

TEST_F(UploadsTest, PartsAndCompletionAreChecked) {
  std::string data = "0123456789";
  auto [status, open] = call("POST", "/uploads", file_body("f.bin", nullptr, data));
  ASSERT_EQ(status, 200);
  std::string base = "/uploads/" + open["id"].get<std::string>();
  // The 10-byte file has parts 0 and 1 of exactly 4 bytes each; part 2 is the last part and holds
  // the remainder.
  EXPECT_EQ(put_raw(base + "/parts/0", "012").first, 400);     // short middle part
  EXPECT_EQ(put_raw(base + "/parts/2", "89abc").first, 400);   // long last part
  EXPECT_EQ(put_raw(base + "/parts/3", "").first, 400);        // no such part
  EXPECT_EQ(put_raw(base + "/parts/0", "0123").first, 204);
  EXPECT_EQ(put_raw(base + "/parts/2", "89").first, 204);
  auto [missing, detail] = call("POST", base + "/complete");
  EXPECT_EQ(missing, 400);
  EXPECT_TRUE(detail["detail"].is_string());
  // Part 1 passes the size check with the wrong bytes, and only the digest check at completion
  // catches them.
  EXPECT_EQ(put_raw(base + "/parts/1", "XXXX").first, 204);
  EXPECT_EQ(call("POST", base + "/complete").first, 400);  // digest differs
  // A part can be sent again, replacing the earlier one. A 1-byte last part is accepted, and
  // completion then finds 9 bytes against the declared 10.
  EXPECT_EQ(put_raw(base + "/parts/2", "8").first, 204);
  EXPECT_EQ(call("POST", base + "/complete").first, 400);  // total differs from size
  // DELETE discards the upload: a later part gets 404, and no file appears.
  EXPECT_EQ(call("DELETE", base).first, 204);
  EXPECT_EQ(put_raw(base + "/parts/1", "4567").first, 404);
  EXPECT_FALSE(server.node_at(personal(), "f.bin"));
}

TEST_F(UploadsTest, EmptyAndStreamedUploads) {
  auto [s1, empty] = upload(file_body("empty", nullptr, ""), "");
  ASSERT_EQ(s1, 200) << empty;
  EXPECT_EQ(server.contents(empty["node"]["id"]), "");

  auto safe = server.create_folder(personal(), std::nullopt, "safe").value();
  // This body has no sha256, base or if_absent. Uploading it twice to one name gives the same node
  // a new version instead of a refusal.
  json streamed = {{"name", "blob"}, {"parent_id", safe}, {"size", 6}};
  auto [s2, done] = upload(streamed, "abcdef");
  ASSERT_EQ(s2, 200) << done;
  auto [s3, again] = upload(streamed, "ghijkl");
  ASSERT_EQ(s3, 200) << again;
  EXPECT_EQ(again["node"]["id"], done["node"]["id"]);
  EXPECT_EQ(server.contents(done["node"]["id"]), "ghijkl");
}

TEST(UploadOptions, EmptyFileCanHaveNoParts) {
  // With empty_file_parts = 0 an empty file opens with no parts, so completion follows the opening
  // directly, while part_bytes still reports 5,242,880. The client here uses the /api/v1 paths
  // directly instead of the fixture's call.
  DevServer server(Options{.empty_file_parts = 0});
  ASSERT_TRUE(server.start());
  server.add_account({.email = "a@b.test", .password = "pw"});
  httplib::Client client("127.0.0.1", server.port());
  client.set_bearer_token_auth(server.add_device("a@b.test").c_str());
  auto open = client.Post("/api/v1/uploads", file_body("e", nullptr, "").dump(), "application/json");
  ASSERT_TRUE(open);
  json out = json::parse(open->body);
  EXPECT_EQ(out["parts"], 0);
  EXPECT_EQ(out["part_bytes"], 5'242'880);
  auto done = client.Post(("/api/v1/uploads/" + out["id"].get<std::string>() + "/complete").c_str(), "", "application/json");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  EXPECT_TRUE(server.node_at(TreeKey::personal("a@b.test"), "e"));
}

}  // namespace
}  // namespace orvella::devserver::test
