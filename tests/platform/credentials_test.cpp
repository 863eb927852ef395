#include "platform/credentials.hpp"
#include "platform/device_token.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/test_support.hpp"

// The Secret Service cases run only inside tests/with-keyring.sh, which gives them a fresh keyring
// on a private session bus; elsewhere they are skipped so that no real keyring is touched.
namespace orvella {
namespace {

void check_store(CredentialStore& store) {
  const std::string service = "Orvella", user = "device-token";
  auto missing = store.get(service, user);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no credential stored");

  const std::string token = "dev_токен/+=" + std::string(300, 'z');
  ASSERT_TRUE(store.set(service, user, token).has_value());
  EXPECT_EQ(store.get(service, user), token);
  ASSERT_TRUE(store.set(service, user, "second").has_value());
  EXPECT_EQ(store.get(service, user), "second");

  // Another service or user is another entry.
  EXPECT_FALSE(store.get(service, "other").has_value());
  EXPECT_FALSE(store.get("Other", user).has_value());
  ASSERT_TRUE(store.set(service, "other", "kept").has_value());

  EXPECT_TRUE(store.remove(service, user).has_value());
  EXPECT_FALSE(store.get(service, user).has_value());
  // Removing what is not there is no failure (a second logout).
  EXPECT_TRUE(store.remove(service, user).has_value());
  EXPECT_EQ(store.get(service, "other"), "kept");
  EXPECT_TRUE(store.remove(service, "other").has_value());
}

TEST(MemoryCredentialStore, KeepsOneSecretPerServiceAndUser) {
  check_store(*memory_credential_store());
}

// Declared before the keyring cases: it must reach no bus before one is known to the process.
TEST(NoSecretService, GivesNoStore) {
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EXPECT_EQ(secret_service_store(), nullptr);
  EXPECT_FALSE(device_token_entry().has_value());
  delete_device_token();
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ORVELLA_TEST_KEYRING") == nullptr) GTEST_SKIP() << "needs tests/with-keyring.sh";
  }
};

TEST_F(Keyring, KeepsOneSecretPerServiceAndUser) {
  auto store = secret_service_store();
  ASSERT_NE(store, nullptr);
  check_store(*store);
}

TEST_F(Keyring, TheEntryIsFoundByItsServiceAndUserAttributes) {
  auto store = secret_service_store();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->set("Orvella", "device-token", "t0ken").has_value());
  // Another Secret Service client finds the item by the two attributes.
  std::unique_ptr<FILE, int (*)(FILE*)> tool(popen("secret-tool lookup service Orvella user device-token", "r"),
                                             pclose);
  ASSERT_NE(tool, nullptr);
  std::array<char, 64> out{};
  const std::size_t n = fread(out.data(), 1, out.size(), tool.get());
  EXPECT_EQ(std::string(out.data(), n), "t0ken");
  EXPECT_TRUE(store->remove("Orvella", "device-token").has_value());
}

TEST_F(Keyring, TheDeviceTokenLivesInTheSecretService) {
  auto entry = device_token_entry();
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->set("t0ken").has_value());
  EXPECT_EQ(secret_service_store()->get("Orvella", "device-token"), "t0ken");
  delete_device_token();
  EXPECT_FALSE(entry->get().has_value());
  delete_device_token();  // a second logout finds nothing and does not fail
}

TEST(DeviceToken, UsesTheInstalledStore) {
  std::shared_ptr<CredentialStore> memory = memory_credential_store();
  set_credential_store(memory);
  auto entry = device_token_entry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->get().has_value());
  ASSERT_TRUE(entry->set("abc").has_value());
  EXPECT_EQ(memory->get("Orvella", "device-token"), "abc");
  delete_device_token();
  EXPECT_FALSE(memory->get("Orvella", "device-token").has_value());
  set_credential_store(nullptr);
}

}  // namespace
}  // namespace orvella
