// Login and logout against the reference server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session.hpp"
#include "command_fixture.hpp"
#include "platform/system.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;

TEST(ServerAddress, NormalisedAndChecked) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" \t https://disk.example.test/// \n", "https://disk.example.test"},
      {"https://disk.example.test/path/", "https://disk.example.test/path"},
      {"\u00a0https://x\u3000", "https://x"},
      {"https://", std::nullopt},  // becomes "https:"
      {"HTTPS://disk.example.test", std::nullopt},
      {"http://disk.example.test", std::nullopt},
      {"disk.example.test", std::nullopt},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1/disk/", "http://127.0.0.1/disk"},
      {"http://localhost:8080", std::nullopt},
      {"http://127.0.0.10", std::nullopt},
      {"http://127.0.0.1.example.test", std::nullopt},
      {"HTTP://127.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  // The typed text is printed with any failure, so the failing case can be told apart from the
  // others.
  for (const auto& [typed, expected] : cases) EXPECT_EQ(normalize_server_address(typed), expected) << typed;
}

// The cut counts characters, not bytes, so multi-byte UTF-8 text is never split inside a
// character.
TEST(DeviceName, CutToHundredCharacters) {
  std::string long_name;
  for (int i = 0; i < 120; ++i) long_name += "ж";
  // Each "ж" is two bytes, so 120 of them make 240 bytes, and the first 100 characters are exactly
  // the first 200 bytes.
  EXPECT_EQ(device_name(long_name), long_name.substr(0, 200));
  EXPECT_EQ(device_name(std::string(100, 'a')), std::string(100, 'a'));
  EXPECT_EQ(device_name(std::string(101, 'a')), std::string(100, 'a'));
  EXPECT_EQ(device_name("pc"), "pc");
}

// A credential store whose writes fail.
class RefusingStore : public CredentialStore {
 public:
  std::expected<std::string, std::string> get(const std::string&, const std::string&) override {
    return std::unexpected(std::string("no credential stored"));
  }
  // Every write fails; the login error at the test below must carry this text after its own
  // prefix.
  std::expected<void, std::string> set(const std::string&, const std::string&, const std::string&) override {
    return std::unexpected(std::string("keyring is locked"));
  }
  // Removal reports success, so only storing a token fails.
  std::expected<void, std::string> remove(const std::string&, const std::string&) override { return {}; }
};

// The helpers read results straight from the stores and the credential store rather than through
// commands, so checks do not depend on other commands working.
class LoginTest : public CommandTest {
 protected:
  std::optional<std::string> config(const char* key) { return get_config(*shared().store, key); }

  // One entry in each store, so a reset shows as both counts dropping from 1 to 0.
  void put_entries() {
    put_entry(*shared().store, "a.txt", 1, "file", 1, "00", 1, 1);
    put_entry(*shared().company_store, "b.txt", 2, "file", 1, "00", 1, 1);
  }
  std::size_t entries(Store& store) { return load_entries(store).size(); }

  // A failed lookup, such as no token ever stored, reads as nullopt.
  std::optional<std::string> stored_token() {
    auto token = credentials->get("Orvella", "device-token");
    return token ? std::optional(*token) : std::nullopt;
  }
};

// Spaces, a tab and trailing slashes around the address and email are trimmed, and a blank code
// counts as no code, so the login goes through and replies null.
TEST_F(LoginTest, RegistersTheDeviceAndRemembersTheAccount) {
  auto reply = call("login", {{"server", "  " + server.base_url() + "//  "},
                              {"email", "  " + kEmail + "\t"},
                              {"password", kPassword},
                              {"totp", "   "}});
  ASSERT_EQ(reply, json(nullptr)) << reply.error();

  const auto devices = server.devices(kEmail);
  ASSERT_EQ(devices.size(), 1u);
  // The device is registered under the shortened computer name, and its token is what the
  // credential store keeps.
  EXPECT_EQ(devices[0].name, device_name(computer_name()));
  EXPECT_EQ(devices[0].platform, "linux");
  EXPECT_EQ(stored_token(), devices[0].token);

  EXPECT_EQ(config("server"), server.base_url());
  EXPECT_EQ(config("email"), kEmail);
  EXPECT_EQ(config("name"), "Ann");
  ASSERT_TRUE(copy_api(shared()).has_value());
  EXPECT_EQ(copy_api(shared())->server, server.base_url());
  EXPECT_EQ(copy_api(shared())->token, devices[0].token);

  const Status s = status();
  // No sync folder is configured yet, so the login leaves the app in "setup" rather than
  // "syncing".
  EXPECT_EQ(s.state, "setup");
  EXPECT_EQ(s.server, server.base_url());
  EXPECT_EQ(s.email, kEmail);
  EXPECT_EQ(s.name, "Ann");
  EXPECT_EQ(s.folder, std::nullopt);
  ASSERT_EQ(desktop.payloads("status").size(), 1u);
  EXPECT_EQ(json::parse(desktop.payloads("status")[0])["state"], "setup");
  // The login wakes the sync worker exactly once.
  EXPECT_EQ(wakes(), 1u);
}

TEST_F(LoginTest, RejectionsChangeNothing) {
  devserver::AccountSeed seed;
  seed.email = "totp@example.test";
  seed.password = "  spaced  ";
  seed.name = "Tom";
  seed.totp = true;
  server.add_account(seed);
  auto login_with = [&](json totp, const std::string& password) {
    return call("login", {{"server", server.base_url()}, {"email", seed.email}, {"password", password}, {"totp", totp}});
  };

  // A missing or whitespace-only code for a code-protected account asks for the code instead of
  // failing the login.
  EXPECT_EQ(login_with(nullptr, seed.password).error(), "need_totp");
  EXPECT_EQ(login_with(" \n", seed.password).error(), "need_totp");
  // The account's password has surrounding spaces; sending it trimmed is a wrong password even
  // with the right code.
  EXPECT_EQ(login_with(devserver::kTotpCode, "spaced").error(), "Требуется вход");  // the password is not trimmed
  // `localhost` over plain http fails the address check before any request is made.
  EXPECT_EQ(call("login", {{"server", "http://localhost:1"}, {"email", "e"}, {"password", "p"}}).error(),
            "Адрес диска должен начинаться с https://");
  const std::string closed = closed_address();
  const auto unreachable = call("login", {{"server", closed}, {"email", "e"}, {"password", "p"}});
  EXPECT_TRUE(unreachable.error().starts_with("Нет связи с сервером: ")) << unreachable.error();

  // After every rejection above, nothing was saved, no event reached the desktop and the worker
  // was never woken.
  EXPECT_EQ(config("email"), std::nullopt);
  EXPECT_EQ(config("server"), std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_FALSE(copy_api(shared()).has_value());
  EXPECT_EQ(status().state, "login");
  EXPECT_TRUE(desktop.events().empty());
  EXPECT_EQ(wakes(), 0u);

  // The code step: the same call with the code completes the login.
  ASSERT_EQ(login_with(std::string(" ") + devserver::kTotpCode + " ", seed.password), json(nullptr));
  // The code is trimmed too, so the padded code completes the login.
  EXPECT_EQ(config("email"), seed.email);
}

TEST_F(LoginTest, CredentialStoreRefusing) {
  // With the store refusing writes, the login fails before anything about the account is
  // remembered.
  set_credential_store(std::make_shared<RefusingStore>());
  EXPECT_EQ(call("login", {{"server", server.base_url()}, {"email", kEmail}, {"password", kPassword}}).error(),
            "Не удалось сохранить вход: keyring is locked");
  EXPECT_EQ(config("email"), std::nullopt);
  EXPECT_FALSE(copy_api(shared()).has_value());
  EXPECT_EQ(status().state, "login");

  // No store at all (no Secret Service on the bus) gives no entry.
  set_credential_store(nullptr);
  // Points the session bus at a path where nothing listens.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvella-test-bus");
  EXPECT_EQ(call("login", {{"server", server.base_url()}, {"email", kEmail}, {"password", kPassword}}).error(),
            "Системное хранилище паролей недоступно");
  EXPECT_EQ(config("email"), std::nullopt);
}

TEST_F(LoginTest, AnotherAccountOrServerResetsBothStoresAndForgetsTheFolder) {
  log_in();
  set_config(*shared().store, "folder", "/tmp/sync");
  put_entries();

  // The same account on the same server again: nothing is reset.
  log_in();
  EXPECT_EQ(entries(*shared().store), 1u);
  EXPECT_EQ(entries(*shared().company_store), 1u);
  EXPECT_EQ(status().state, "syncing");
  EXPECT_EQ(status().folder, "/tmp/sync");

  // Another account.
  devserver::AccountSeed other;
  other.email = "bob@example.test";
  other.password = "pw";
  other.name = "Bob";
  server.add_account(other);
  // A different account clears both stores and the folder, which sends the app back to "setup"
  // under the new name.
  ASSERT_EQ(call("login", {{"server", server.base_url()}, {"email", other.email}, {"password", "pw"}}), json(nullptr));
  EXPECT_EQ(entries(*shared().store), 0u);
  EXPECT_EQ(entries(*shared().company_store), 0u);
  EXPECT_EQ(config("folder"), std::nullopt);
  EXPECT_EQ(status().state, "setup");
  EXPECT_EQ(status().name, "Bob");

  // The same account on another address of the server.
  set_config(*shared().store, "folder", "/tmp/sync");
  put_entries();
  // Only the trailing slash differs, and it is stripped, so the stored address matches and nothing
  // is reset.
  const std::string same_server_other_address = server.base_url() + "/";  // normalises to the same text
  ASSERT_EQ(call("login", {{"server", same_server_other_address}, {"email", other.email}, {"password", "pw"}}),
            json(nullptr));
  EXPECT_EQ(entries(*shared().store), 1u);
  // With the stored address now different from the one logged in to, the next login counts as
  // another server and resets.
  set_config(*shared().store, "server", "http://127.0.0.1:1");  // as if last logged in elsewhere
  ASSERT_EQ(call("login", {{"server", server.base_url()}, {"email", other.email}, {"password", "pw"}}), json(nullptr));
  EXPECT_EQ(entries(*shared().store), 0u);
  EXPECT_EQ(entries(*shared().company_store), 0u);
  EXPECT_EQ(config("folder"), std::nullopt);
}

// Signed out while paused (the server refused the device during a pass): logging in again keeps
// the pause on screen, since the worker goes on skipping every pass until the user resumes.
TEST_F(LoginTest, APauseStandsThroughANewLoginOfTheSameAccount) {
  // The folder is set so that a login without the pause would give "syncing", as checked at the
  // end.
  log_in();
  set_config(*shared().store, "folder", "/tmp/sync");
  ASSERT_EQ(call("pause", {{"paused", true}}), json(nullptr));
  log_in();
  EXPECT_EQ(status().state, "paused");
  EXPECT_EQ(status().message, "Синхронизация на паузе");
  EXPECT_EQ(json::parse(desktop.payloads("status").back())["state"], "paused");
  ASSERT_EQ(call("pause", {{"paused", false}}), json(nullptr));
  log_in();
  EXPECT_EQ(status().state, "syncing");
  EXPECT_EQ(status().message, "");
}

TEST_F(LoginTest, LogoutWithTheServerUnreachable) {
  log_in();
  set_config(*shared().store, "folder", "/tmp/sync");
  put_entries();
  // With the server stopped, the device cannot be signed out there. Logout must still clear
  // everything held locally.
  server.stop();

  EXPECT_EQ(call("logout"), json(nullptr));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_FALSE(copy_api(shared()).has_value());
  EXPECT_EQ(config("folder"), std::nullopt);
  EXPECT_EQ(config("email"), kEmail);  // the login screen fills its fields from these
  EXPECT_EQ(entries(*shared().store), 0u);
  EXPECT_EQ(entries(*shared().company_store), 0u);
  const Status s = status();
  EXPECT_EQ(s.state, "login");
  EXPECT_EQ(s.email, kEmail);
  EXPECT_EQ(s.server, server.base_url());
  EXPECT_EQ(json::parse(desktop.payloads("status").back())["state"], "login");

  // Logging out again, with nothing stored, completes as well.
  EXPECT_EQ(call("logout"), json(nullptr));
}

// The device list is replaced by a crafted body. Logout deletes only the first entry whose id is a
// whole number and whose "current" is the boolean true, and it tries no later entry when that
// first one fails. For example, a fractional first id deletes nothing, while `"current":1` skips A
// and deletes B.
TEST_F(LoginTest, LogoutSignsOutTheFirstCurrentDeviceOnly) {
  struct Case {
    const char* what;
    std::string devices;  // the GET /devices body; {A} and {B} stand for the two device ids
    // Whether A and then B is gone after the logout.
    std::vector<bool> deleted;
  };
  const std::vector<Case> cases = {
      {"two current", R"([{"id":{A},"current":true},{"id":{B},"current":true}])", {true, false}},
      {"first current has a fraction", R"([{"id":1.5,"current":true},{"id":{B},"current":true}])", {false, false}},
      {"current is not true", R"([{"id":{A},"current":1},{"id":{B},"current":true}])", {false, true}},
      {"not an array", R"({"id":{A},"current":true})", {false, false}},
  };
  // Finds the id of the device holding a token, or an empty string when none holds it.
  auto id_of_token = [&](const std::string& token) {
    for (const auto& d : server.devices(kEmail)) {
      if (d.token == token) return std::to_string(d.id);
    }
    return std::string();
  };
  auto exists = [&](const std::string& id) {
    for (const auto& d : server.devices(kEmail)) {
      if (std::to_string(d.id) == id) return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_in();
    // Each case logs in again, so A is a new device every time.
    const std::string a = id_of_token(*stored_token());
    const std::string b = id_of_token(server.add_device(kEmail, "other"));
    std::string body = c.devices;
    for (auto [mark, id] : {std::pair{"{A}", a}, std::pair{"{B}", b}}) {
      // The 3 is the length of "{A}" and "{B}"; each mark appears at most once in a body.
      if (const auto at = body.find(mark); at != std::string::npos) body.replace(at, 3, id);
    }
    server.add_fault({.method = "GET", .path_prefix = "/devices", .status = 200, .body = body});

    ASSERT_EQ(call("logout"), json(nullptr));
    // Whichever devices were deleted, the logout itself replies null and returns to the login
    // screen.
    EXPECT_EQ((std::vector<bool>{!exists(a), !exists(b)}), c.deleted);
    EXPECT_EQ(status().state, "login");
  }
}

}  // namespace
}  // namespace orvella::test
