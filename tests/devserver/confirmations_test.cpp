// Deletion with confirmation: factors, completion, failure, cancel and expiry.
#include <thread>

#include "fixture.hpp"

namespace orvella::devserver::test {
namespace {

// Tests the confirmation flow that gates deletion. A request names nodes and gets back the factors
// it requires, each answer is posted to that confirmation's factors endpoint, and nodes are
// deleted only when every factor is answered. The constructor shortens the confirmation lifetime
// to 300 ms so expiry can be reached by sleeping. SetUp makes a folder holding one file plus two
// top-level files; start targets the folder and f.txt, so keep.txt must survive every test.
class ConfirmationsTest : public ServerTest {
 protected:
  ConfirmationsTest() : ServerTest(Options{.confirmation_lifetime = std::chrono::milliseconds(300)}) {}

  void SetUp() override {
    ServerTest::SetUp();
    folder = server.create_folder(personal(), std::nullopt, "old").value();
    inner = server.create_file(personal(), folder, "in.txt", "x").value();
    file = server.create_file(personal(), std::nullopt, "f.txt", "y").value();
    keep = server.create_file(personal(), std::nullopt, "keep.txt", "z").value();
  }

  json start() {
    // Only folder and file are named; inner must be deleted through its parent.
    auto [status, c] = call("POST", "/confirmations", {{"kind", "delete"}, {"node_ids", {folder, file}}});
    EXPECT_EQ(status, 200);
    return c;
  }

  // Returns the status plus the confirmation's JSON as it stands after the answer.
  std::pair<int, json> answer(const json& c, const std::string& factor, const std::string& code) {
    return call("POST", "/confirmations/" + c["id"].get<std::string>() + "/factors",
                {{"code", code}, {"factor", factor}});
  }

  std::int64_t folder = 0, inner = 0, file = 0, keep = 0;
};

TEST_F(ConfirmationsTest, CompletesWhenEveryFactorIsAnswered) {
  json c = start();
  // This account has no TOTP, so password and email are the required factors; nothing is done yet
  // and no failure is set.
  EXPECT_EQ(c, (json{{"id", c["id"]}, {"state", "pending"}, {"required", {"password", "email"}},
                     {"done", json::array()}, {"failure", nullptr}}));
  // Taking the cursor before any answer means the feed page below holds only what the completion
  // changed.
  std::int64_t cursor = server.sequence(personal());

  auto [s1, after_password] = answer(c, "password", "secret");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(after_password["done"], json::array({"password"}));
  EXPECT_EQ(after_password["state"], "pending");
  // One factor alone deletes nothing.
  EXPECT_FALSE(server.node(file)->deleted);

  auto [s2, done] = answer(c, "email", kEmailCode);
  EXPECT_EQ(s2, 200);
  EXPECT_EQ(done["state"], "completed");
  // Deleting the folder also deleted inner inside it, while keep is untouched.
  for (auto id : {folder, inner, file}) EXPECT_TRUE(server.node(id)->deleted) << id;
  EXPECT_FALSE(server.node(keep)->deleted);

  auto [s3, page] = call("GET", "/sync/changes?since=" + std::to_string(cursor));
  std::set<std::int64_t> reported;
  for (const json& item : page["items"]) {
    EXPECT_TRUE(item["deleted"].get<bool>());
    reported.insert(item["id"].get<std::int64_t>());
  }
  // The feed from the earlier cursor reports exactly the three deleted ids.
  EXPECT_EQ(reported, (std::set<std::int64_t>{folder, inner, file}));
}

TEST_F(ConfirmationsTest, ThreeWrongCodesFail) {
  json c = start();
  // A wrong code gets 400 with the server's exact detail text and leaves the confirmation pending.
  auto [s1, wrong] = answer(c, "password", "nope");
  EXPECT_EQ(s1, 400);
  EXPECT_EQ(wrong["detail"], "Неверный код");
  EXPECT_EQ(answer(c, "password", "secret").first, 200);
  EXPECT_EQ(answer(c, "email", "000000").first, 400);
  // This is the third wrong code in total, counting the password one, so the request answers 200
  // but the confirmation turns failed with a string failure.
  auto [s3, failed] = answer(c, "email", "111111");
  EXPECT_EQ(s3, 200);
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_TRUE(failed["failure"].is_string());
  // Once failed, a right code changes nothing.
  EXPECT_EQ(answer(c, "email", kEmailCode).second["state"], "failed");
  EXPECT_FALSE(server.node(file)->deleted);
}

TEST_F(ConfirmationsTest, CancelAndExpiry) {
  json c = start();
  // Cancel reports failed as well, and later answers leave it failed.
  auto [s1, cancelled] = call("POST", "/confirmations/" + c["id"].get<std::string>() + "/cancel");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(cancelled["state"], "failed");
  EXPECT_EQ(answer(c, "password", "secret").second["state"], "failed");

  json late = start();
  EXPECT_EQ(answer(late, "password", "secret").second["state"], "pending");
  // 350 ms is past the 300 ms lifetime from the constructor, so even the right email code finds
  // the confirmation expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(answer(late, "email", kEmailCode).second["state"], "expired");
  EXPECT_FALSE(server.node(file)->deleted);
}

TEST_F(ConfirmationsTest, BadRequests) {
  // One unknown node id makes the whole request 404.
  EXPECT_EQ(call("POST", "/confirmations", {{"kind", "delete"}, {"node_ids", {file, 777777}}}).first, 404);
  // Only the delete kind is accepted; others get 400.
  EXPECT_EQ(call("POST", "/confirmations", {{"kind", "purge"}, {"node_ids", {file}}}).first, 400);
  // An unknown confirmation id is 404, not 400.
  EXPECT_EQ(call("POST", "/confirmations/nope/factors", {{"code", "x"}, {"factor", "password"}}).first, 404);
  json c = start();
  // Answering a factor the confirmation doesn't require is 400.
  EXPECT_EQ(answer(c, "totp", kTotpCode).first, 400);  // not a factor this account uses
}

}  // namespace
}  // namespace orvella::devserver::test
