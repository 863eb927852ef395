// Device login, the bearer token on every call, and the device list.
#include "fixture.hpp"

namespace orvella::devserver::test {
namespace {

// Exercises device login, the bearer-token check and the device list against the fixture's server.
// SetUp adds a second account with TOTP and a single backup code next to the fixture's account,
// which has no TOTP. The login helper posts a device-login body from a client with no token, so
// tests see the raw status and parsed JSON. The login cases share one server and run in array
// order, so the effect of one case, such as a used backup code, carries into the next.
class AccountsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    AccountSeed seed;
    seed.email = "totp@example.test";
    seed.password = "pw";
    seed.name = "Tom";
    seed.totp = true;
    seed.backup_codes = {"abcd-efgh"};
    server.add_account(seed);
  }

  // An empty bearer makes make_client skip authentication. A transport failure returns -1 with
  // null JSON; otherwise json::parse runs on the body and throws if it isn't JSON.
  std::pair<int, json> login(const std::string& email, const std::string& password, const json& totp) {
    auto anon = make_client("");
    json body = {{"email", email}, {"name", "pc"}, {"password", password}, {"platform", "windows"}, {"totp", totp}};
    auto res = anon->Post("/api/v1/devices/login", body.dump(), "application/json");
    if (!res) return {-1, nullptr};
    return {res->status, json::parse(res->body)};
  }
};

TEST_F(AccountsTest, LoginAnswersByCredentialsAndCode) {
  struct Case {
    std::string email, password;
    json totp;
    int status;
  } cases[] = {
      {"nobody@example.test", "secret", nullptr, 401},
      {kEmail, "wrong", nullptr, 401},
      {kEmail, "secret", nullptr, 200},
      {"totp@example.test", "pw", nullptr, 428},
      {"totp@example.test", "pw", "", 428},
      {"totp@example.test", "pw", "000000", 428},
      {"totp@example.test", "wrong", kTotpCode, 401},
      {"totp@example.test", "pw", kTotpCode, 200},
      {"totp@example.test", "pw", "abcd-efgh", 200},
      {"totp@example.test", "pw", "abcd-efgh", 428},  // a backup code works once
  };
  // The last two cases depend on this order: the first use of the backup code succeeds and uses it
  // up, so the same code then gets 428 like a missing code.
  for (const auto& c : cases) {
    auto [status, body] = login(c.email, c.password, c.totp);
    SCOPED_TRACE(c.email + " " + c.password + " " + c.totp.dump());
    EXPECT_EQ(status, c.status);
    if (status == 200) {
      EXPECT_EQ(body["token"].get<std::string>().size(), 64u);
      EXPECT_EQ(body["user"]["email"], c.email);
      // totp_enabled must be true exactly for the SetUp account, because the fixture's kEmail
      // account is seeded without TOTP.
      EXPECT_EQ(body["user"]["totp_enabled"], c.email != kEmail);
    } else {
      // Every refusal, whether 401 or 428, must carry a string detail.
      EXPECT_TRUE(body["detail"].is_string());
    }
  }
}

TEST_F(AccountsTest, EveryCallNeedsALiveDeviceToken) {
  // An empty bearer sends no Authorization header, and the other string is not an issued token;
  // both must be refused.
  for (const std::string bearer : {"", "not-a-token"}) {
    // call always uses the member client, so it is replaced for each bearer.
    client = make_client(bearer);
    EXPECT_EQ(call("GET", "/sync/changes?since=0").first, 401);
    EXPECT_EQ(call("GET", "/vault").first, 401);
  }
}

TEST_F(AccountsTest, RemovedDeviceTokenStopsWorkingAtOnce) {
  // The fixture already registered one device, so this login makes the second and the list below
  // must hold exactly 2.
  auto [status, logged] = login(kEmail, "secret", nullptr);
  ASSERT_EQ(status, 200);
  auto second = make_client(logged["token"].get<std::string>());
  auto res = second->Get("/api/v1/devices");
  ASSERT_TRUE(res);
  json devices = json::parse(res->body);
  ASSERT_EQ(devices.size(), 2u);
  std::int64_t current_id = 0;
  for (const json& d : devices) {
    EXPECT_TRUE(d.contains("name") && d.contains("platform"));
    // current_id stays 0 if no entry is flagged current, and then the check below fails.
    if (d["current"] == true) current_id = d["id"];
  }
  // The device just logged in must be last, flagged current for its own token, and carry the
  // platform sent at login.
  EXPECT_EQ(devices[1]["id"], current_id);
  EXPECT_EQ(devices[1]["platform"], "windows");

  // The fixture's client deletes the other device: that token gets 401 on its very next call, the
  // fixture's token still works, and a second delete of the same id is 404.
  EXPECT_EQ(call("DELETE", "/devices/" + std::to_string(current_id)).first, 204);
  EXPECT_EQ(second->Get("/api/v1/devices")->status, 401);
  EXPECT_EQ(call("GET", "/devices").first, 200);
  EXPECT_EQ(call("DELETE", "/devices/" + std::to_string(current_id)).first, 404);
}

TEST_F(AccountsTest, VaultIsNullOrTheSeededRecord) {
  // Before any vault is stored the endpoint answers 200 with JSON null, not 404.
  EXPECT_EQ(call("GET", "/vault"), std::pair(200, json(nullptr)));
  json keys = {{"iterations", 600000}, {"salt", "c2FsdA=="}, {"iv", "aXY="}, {"wrapped", "d3I="},
               {"recovery_iv", "cml2"}, {"recovery_wrapped", "cnc="}, {"root_id", 7}};
  // Whatever object set_vault stores is returned unchanged.
  server.set_vault(kEmail, keys);
  EXPECT_EQ(call("GET", "/vault"), std::pair(200, keys));
}

}  // namespace
}  // namespace orvella::devserver::test
