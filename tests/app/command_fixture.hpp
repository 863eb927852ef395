// Shared by the command tests: a reference server on loopback with one account, both stores
// in a temporary folder, `Shared` and `Backup` with a recording desktop and an in-memory
// credential store, and the workers' wake channels left for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/core.hpp"
#include "app/dispatcher.hpp"
#include "devserver.hpp"
#include "engine/shared.hpp"
#include "engine/wake.hpp"
#include "platform/credentials.hpp"
#include "platform/device_token.hpp"
#include "platform/transient_file.hpp"
#include "support/test_support.hpp"
#include "support/recording_desktop.hpp"

namespace orvella::test {

inline const std::string kEmail = "ann@example.test";
inline const std::string kPassword = "secret";

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().has_value());
    devserver::AccountSeed seed;
    seed.email = kEmail;
    seed.password = kPassword;
    seed.name = "Ann";
    seed.company = "Acme";
    server.add_account(seed);

    credentials = std::shared_ptr<CredentialStore>(memory_credential_store());
    set_credential_store(credentials);

    auto store = open_store(dir.path() / "state.db");
    auto company = open_store(dir.path() / "company.db");
    ASSERT_TRUE(store && company);
    Status first;
    first.state = "login";
    first.server = "https://disk.orvella.ru";
    core.shared = std::make_shared<Shared>(desktop, std::move(*store), std::move(*company), std::optional<Api>{}, first);
    core.shared->wake = wake.sender;
    core.backup = std::make_shared<Backup>(dir.path() / "backup-tmp", core.shared);
    core.backup->wake = backup_wake.sender;
    core.pool = std::make_shared<ThreadPool>(4);
    core.derivations = std::make_shared<JobThreads>();
    core.safe = std::make_shared<SafeState>();
    keep_transient_records(dir.path() / "part-files");
  }

  void TearDown() override { set_credential_store(nullptr); }

  Shared& shared() { return *core.shared; }

  // Starts one call through the dispatcher, which must handle it; the future gives its answer
  // (a task command answers from the pool).
  std::future<CommandReply> start(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto reply = answer->get_future();
    CommandCall c{name, std::move(args), desktop, [answer](CommandReply r) { answer->set_value(std::move(r)); }};
    EXPECT_TRUE(dispatch_command(core, c)) << name;
    return reply;
  }

  // Runs one call through the dispatcher; it must be handled and answered exactly once (a
  // second answer would throw). The reply's JSON text is given as it was sent.
  CommandReply call_text(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = start(name, std::move(args));
    if (reply.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << name << " not answered";
      return std::unexpected(std::string("not answered"));
    }
    return reply.get();
  }
  // The same, with the reply parsed.
  std::expected<nlohmann::json, std::string> call(const std::string& name,
                                                  nlohmann::json args = nlohmann::json::object()) {
    auto reply = call_text(name, std::move(args));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return nlohmann::json::parse(*reply);
  }

  // Logs in through the command with the account's password (no code asked); the wake of the
  // login is taken.
  void log_in() {
    auto reply = call("login", {{"server", server.base_url()}, {"email", kEmail}, {"password", kPassword}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    wakes();
  }

  // The address of a loopback port that nothing listens on any more.
  static std::string closed_address() {
    devserver::DevServer gone;
    EXPECT_TRUE(gone.start().has_value());
    gone.stop();
    return gone.base_url();
  }

  // How many wakes the sync worker got since the last look.
  std::size_t wakes() { return wake.receiver.drain(); }

  Status status() {
    std::lock_guard lock(shared().status_mutex);
    return shared().status;
  }

  TempFolder dir;
  devserver::DevServer server;
  RecordingDesktop desktop;
  std::shared_ptr<CredentialStore> credentials;
  WakeChannel wake = WakeChannel::create();
  WakeChannel backup_wake = WakeChannel::create();
  Core core;
};

}  // namespace orvella::test
