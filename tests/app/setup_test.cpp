// Set-up of the core on real folders: first start, a restored login and start failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/setup.hpp"
#include "engine/status.hpp"
#include "platform/credentials.hpp"
#include "platform/device_token.hpp"
#include "support/test_support.hpp"
#include "store/store.hpp"
#include "support/recording_desktop.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary home, with HOME and XDG_DATA_HOME pointing into it, so set-up
// makes its folders under data() and nowhere else; an in-memory credential store stands in for the
// system one while the test runs.
class SetupTest : public ::testing::Test {
 protected:
  // Installed before the test body, so tokens stored through `credentials` are the ones setup_core
  // reads; TearDown clears it so no later test sees this fixture's store.
  void SetUp() override { set_credential_store(credentials); }
  void TearDown() override { set_credential_store(nullptr); }

  // The sync worker that set-up starts outlives the test, so its desktop lives on too.
  static RecordingDesktop& desktop() {
    // Made once and never deleted, so it stays valid after the fixture is gone; every test of the
    // suite shares this one object.
    static RecordingDesktop* shared_desktop = new RecordingDesktop;
    return *shared_desktop;
  }
  // Lies under the XDG_DATA_HOME set by data_env, which is where these tests expect state.db and
  // company.db to appear.
  fs::path data() const { return home.path() / "data" / "ru.orvella.desktop"; }
  // Opens state.db beside set-up to prepare settings; closed again before set-up runs.
  void set_setting(const char* key, const std::string& value) {
    // Made first so the store can be opened before set-up has ever run.
    fs::create_directories(data());
    auto store = open_store(data() / "state.db");
    // ASSERT in a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(store.has_value());
    set_config(**store, key, value);
  }
  Status status(const Core& core) {
    // Copied under the same mutex the sync worker writes under, so the test reads a whole snapshot
    // even while the worker updates it.
    std::lock_guard lock(core.shared->status_mutex);
    return core.shared->status;
  }

  // Declared first because the ScopedEnv members below take its path in their initializers;
  // members are destroyed in reverse order, so the environment is restored before the folder goes.
  TempFolder home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv data_env{"XDG_DATA_HOME", (home.path() / "data").string()};
  std::shared_ptr<CredentialStore> credentials{memory_credential_store()};
};

TEST_F(SetupTest, FirstStartCreatesTheFolderAndAsksForALogin) {
  const auto core = setup_core(desktop());
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_TRUE(fs::exists(data() / "state.db"));
  EXPECT_TRUE(fs::exists(data() / "company.db"));
  // No token is stored, so no client exists.
  EXPECT_FALSE(copy_api(*core->shared).has_value());
  const Status s = status(*core);
  EXPECT_EQ(s.state, "login");
  EXPECT_EQ(s.server, "https://disk.orvella.ru");
  EXPECT_EQ(s.folder, std::nullopt);
  EXPECT_EQ(s.message, "");
  // The exact text pins every key, its order and its default.
  EXPECT_EQ(write_update_state_json(update_snapshot(*core->updates)),
            R"({"current":"0.4.1","available":null,"ready":false,"installing":false,"error":"","manual":false})");
  std::lock_guard lock(core->shared->wake_mutex);
  EXPECT_TRUE(core->shared->wake.has_value());
}

TEST_F(SetupTest, StoredTokenRestoresTheClient) {
  // Stored before set-up, along with the three settings in state.db, which set-up reads back into
  // the client and the status.
  ASSERT_TRUE(credentials->set("Orvella", "device-token", "tok-1").has_value());
  set_setting("server", "http://127.0.0.1:9");
  set_setting("email", "ann@example.test");
  set_setting("name", "Ann");

  const auto core = setup_core(desktop());
  ASSERT_TRUE(core.has_value()) << core.error();
  const auto api = copy_api(*core->shared);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->server, "http://127.0.0.1:9");
  EXPECT_EQ(api->token, "tok-1");
  const Status s = status(*core);  // no folder: the worker has nothing to do yet
  EXPECT_EQ(s.state, "setup");
  EXPECT_EQ(s.server, "http://127.0.0.1:9");
  EXPECT_EQ(s.email, "ann@example.test");
  EXPECT_EQ(s.name, "Ann");
}

// The second argument says whether a client exists: without one the state stays "login" even with
// a folder set; with one and a folder it is "syncing", and email, never set, stays empty.
TEST_F(SetupTest, FirstStatusFollowsClientAndFolder) {
  set_setting("folder", "/home/ann/Orvella");
  auto store = open_store(data() / "state.db");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(first_status(**store, false).state, "login");
  const Status s = first_status(**store, true);
  EXPECT_EQ(s.state, "syncing");
  EXPECT_EQ(s.folder, "/home/ann/Orvella");
  EXPECT_EQ(s.email, std::nullopt);
  EXPECT_TRUE(s.pending.empty());
}

TEST_F(SetupTest, NoCredentialStoreMeansLoggedOut) {
  // With no credential store, and a session bus address naming a socket that does not exist,
  // set-up still succeeds and simply starts logged out with no message.
  set_credential_store(nullptr);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvella-test-bus");
  const auto core = setup_core(desktop());
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_EQ(status(*core).state, "login");
  EXPECT_EQ(status(*core).message, "");
}

TEST_F(SetupTest, LeftoverBackupSnapshotsAreDeletedAndTheBackupWorkerStarts) {
  // A nested folder and a stray file: the whole backup-tmp folder must go, not only its top level.
  fs::create_directories(data() / "backup-tmp" / "old");
  std::ofstream(data() / "backup-tmp" / "3.snap") << "left by a run that never ended";
  const auto core = setup_core(desktop());
  ASSERT_TRUE(core.has_value()) << core.error();
  EXPECT_FALSE(fs::exists(data() / "backup-tmp"));
  ASSERT_TRUE(core->backup);
  EXPECT_EQ(core->backup->temp_dir, data() / "backup-tmp");
  // The backup worker holds the very same shared state as the core, not a copy.
  EXPECT_EQ(core->backup->shared, core->shared);
  std::lock_guard lock(core->backup->wake_mutex);
  EXPECT_TRUE(core->backup->wake.has_value());
}

TEST_F(SetupTest, UnopenableStateDbFailsTheStart) {
  // A folder where the state.db file belongs makes opening it fail; company.db is never made, so
  // the state store is opened first and a failure stops set-up there.
  fs::create_directories(data() / "state.db");
  const auto core = setup_core(desktop());
  ASSERT_FALSE(core.has_value());
  EXPECT_FALSE(core.error().empty());
  EXPECT_FALSE(fs::exists(data() / "company.db"));

  // A data folder that cannot be created fails as well.
  ScopedEnv blocked("XDG_DATA_HOME", (data() / "state.db" / "x").string());
  // state.db becomes a regular file, so the data folder under it, named by `blocked`, cannot be
  // created.
  fs::remove(data() / "state.db");
  std::ofstream(data() / "state.db") << "not a folder";
  EXPECT_FALSE(setup_core(desktop()).has_value());
}

}  // namespace
}  // namespace orvella::test
