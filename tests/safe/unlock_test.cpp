#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "app/command_runner.hpp"
#include "safe/safe_state.hpp"
#include "safe/unlock.hpp"
#include "safe/safe_fixture.hpp"
#include "vault_keys.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST_F(SafeTest, LoggedOutMeansNoServerCall) {
  EXPECT_EQ(call("safe_unlock", {{"secret", kPhrase}, {"recovery", false}}).error(), "Требуется вход");
  EXPECT_EQ(call("safe_state").error(), "Требуется вход");
  EXPECT_EQ(server.request_count("GET /vault"), 0);
  EXPECT_EQ(call("safe_lock"), json(nullptr));
}

TEST_F(SafeTest, StateAndUnlockOfAnAccountWithoutASafe) {
  log_in();
  server.set_vault(kEmail, nullptr);
  EXPECT_EQ(call_text("safe_state"), R"({"enabled":false,"open":false})");
  for (bool recovery : {false, true}) {
    EXPECT_EQ(call("safe_unlock", {{"secret", kPhrase}, {"recovery", recovery}}).error(),
              "«Сейф» не включён: включите его в браузере");
  }
  server.add_fault({.method = "GET", .path_prefix = "/vault", .status = 500, .body = R"({"detail":"Сбой"})"});
  EXPECT_EQ(call("safe_state").error(), "Сбой");
}

TEST_F(SafeTest, PhraseUnlocksAsTypedAfterNfcOnly) {
  log_in();
  EXPECT_EQ(call_text("safe_state"), R"({"enabled":true,"open":false})");
  struct Case {
    std::string phrase;
    bool opens;
  };
  const Case cases[] = {
      {kPhrase, true},
      {"Пароль сейфа e\xCC\x81", true},          // the accent typed as a combining mark
      {"Пароль сейфа \xC3\xA9 ", false},         // a trailing blank counts
      {" " + kPhrase, false},
      {"пароль сейфа é", false},                 // letter case counts
      {"Пароль сейфа \xEF\xBD\x85\xCC\x81", false},  // a full-width e is not e
      {"", false},
  };
  for (const Case& c : cases) {
    forget_safe_key(safe());
    const auto reply = call("safe_unlock", {{"secret", c.phrase}, {"recovery", false}});
    if (c.opens) {
      EXPECT_EQ(reply, json(nullptr)) << c.phrase;
      EXPECT_EQ(held_key(), safe_seed.master) << c.phrase;
    } else {
      EXPECT_EQ(reply.error(), "Фраза не подходит") << c.phrase;
      EXPECT_EQ(held_key(), std::nullopt) << c.phrase;
    }
  }
  EXPECT_EQ(call_text("safe_state"), R"({"enabled":true,"open":false})");
}

TEST_F(SafeTest, RecoveryKeySpellingsAndARecordWithZeroRounds) {
  log_in();
  json record = safe_seed.record;
  record["iterations"] = 0;
  server.set_vault(kEmail, record);
  EXPECT_EQ(call("safe_unlock", {{"secret", kPhrase}, {"recovery", false}}).error(), "Фраза не подходит");
  for (const std::string& spelling : {kRecovery, std::string("abcd-efgh-ijkl-mnop-qrst-uvwx-yz23-4567-abcd-efgh-ijkl-mnop-qrst"),
                                     std::string("ABCD EFGH IJKL MNOP QRST UVWX YZ23 4567 ABCD EFGH IJKL MNOP QRST\n====")}) {
    forget_safe_key(safe());
    EXPECT_EQ(call("safe_unlock", {{"secret", spelling}, {"recovery", true}}), json(nullptr)) << spelling;
    EXPECT_EQ(held_key(), safe_seed.master);
  }
  for (const std::string& wrong : {kRecovery.substr(1), kRecovery + "A", "8" + kRecovery.substr(1), kPhrase}) {
    EXPECT_EQ(call("safe_unlock", {{"secret", wrong}, {"recovery", true}}).error(), "Ключ восстановления не подходит");
  }
  // A failed unlock leaves the open Safe as it was.
  EXPECT_EQ(held_key(), safe_seed.master);
}

TEST_F(SafeTest, IdleLockAfterMoreThan900Seconds) {
  log_in();
  unlock();
  clock += seconds(900);
  EXPECT_EQ(call_text("safe_state"), R"({"enabled":true,"open":true})");
  // safe_state does not renew the last use: one more nanosecond closes the Safe.
  clock += nanoseconds(1);
  EXPECT_EQ(call_text("safe_state"), R"({"enabled":true,"open":false})");
  EXPECT_EQ(held_key(), std::nullopt);
  EXPECT_EQ(unlocked_key(safe()).error(), "«Сейф» закрыт");

  // Every guard pass and every upload progress report restarts the period.
  unlock();
  clock += seconds(900);
  ASSERT_TRUE(unlocked_key(safe()).has_value());
  clock += seconds(900);
  touch_safe_activity(safe());
  clock += seconds(900);
  const auto open = unlocked_key(safe());
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->key, safe_seed.master);
  EXPECT_EQ(open->root_id, safe_seed.root_id);
  clock += seconds(901);
  EXPECT_EQ(unlocked_key(safe()).error(), "«Сейф» закрыт");
}

TEST_F(SafeTest, LockLogoutAndUnlockAgain) {
  log_in();
  unlock();
  EXPECT_EQ(call("safe_lock"), json(nullptr));
  EXPECT_EQ(held_key(), std::nullopt);
  EXPECT_EQ(call("safe_lock"), json(nullptr));

  // Unlocking an open Safe replaces its key.
  unlock();
  auto other = devserver::make_vault_keys(kPhrase, kRecovery, safe_seed.root_id, 50);
  ASSERT_TRUE(other.has_value());
  server.set_vault(kEmail, other->record);
  unlock();
  EXPECT_EQ(held_key(), other->master);

  EXPECT_EQ(call("logout"), json(nullptr));
  EXPECT_EQ(held_key(), std::nullopt);
  EXPECT_EQ(call("safe_state").error(), "Требуется вход");
}

// Helpers of the tests that run unlocks side by side.
class SafeUnlocksTest : public SafeTest {
 protected:
  const json phrase = {{"secret", kPhrase}, {"recovery", false}};
  const json recovery = {{"secret", kRecovery}, {"recovery", true}};
  const std::string stopped = "Открытие «Сейфа» отменено";

  // A request the server holds back ends with its stop, before the core waits for its tasks.
  void TearDown() override {
    server.stop();
    SafeTest::TearDown();
  }

  // The record of the Safe asking for 2^32 - 1 rounds, which take tens of minutes.
  json hostile_record() const {
    json record = safe_seed.record;
    record["iterations"] = std::numeric_limits<std::uint32_t>::max();
    return record;
  }
  static bool answered(std::future<CommandReply>& reply) {
    return reply.wait_for(seconds(20)) == std::future_status::ready;
  }
  // The reply's JSON text, or its rejection.
  static std::string text(std::future<CommandReply>& reply) {
    const CommandReply got = reply.get();
    return got.has_value() ? *got : got.error();
  }
  // Waits, for at most 20 s, until the server has been asked for the key record `n` times.
  bool vault_asked(std::int64_t n) {
    for (int i = 0; i < 4000 && server.request_count("GET /vault") < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server.request_count("GET /vault") >= n;
  }
};

// A key record may ask for 2^32 - 1 rounds, which take tens of minutes: each unlock derives on
// a thread of its own, so the Safe's state and lock answer meanwhile, and a lock or logout
// stops the derivations and keeps them from opening the Safe.
TEST_F(SafeUnlocksTest, LongDerivationsLeaveTheSafeAnsweringAndALockStopsThem) {
  log_in();
  server.set_vault(kEmail, hostile_record());

  // More unlocks than the pool has threads: none waits for another's rounds to ask the server.
  std::vector<std::future<CommandReply>> unlocks;
  for (int i = 0; i < 6; ++i) unlocks.push_back(start("safe_unlock", phrase));
  ASSERT_TRUE(vault_asked(6)) << "unlocks wait for one another";
  auto state = start("safe_state");
  ASSERT_TRUE(answered(state)) << "safe_state waits for the unlocks";
  EXPECT_EQ(text(state), R"({"enabled":true,"open":false})");
  EXPECT_EQ(call("safe_lock"), json(nullptr));
  for (auto& unlock : unlocks) {
    ASSERT_TRUE(answered(unlock)) << "a lock does not stop the unlocks";
    EXPECT_EQ(text(unlock), stopped);
  }
  EXPECT_EQ(held_key(), std::nullopt);

  // An unlock by the recovery key needs no rounds and opens the Safe at once.
  EXPECT_EQ(call("safe_unlock", recovery), json(nullptr));
  EXPECT_EQ(held_key(), safe_seed.master);

  // Logout stops a derivation as the lock does.
  auto deriving = start("safe_unlock", phrase);
  ASSERT_TRUE(vault_asked(9));
  EXPECT_EQ(call("logout"), json(nullptr));
  ASSERT_TRUE(answered(deriving)) << "logout does not stop the unlock";
  EXPECT_EQ(text(deriving), stopped);
  EXPECT_EQ(held_key(), std::nullopt);

  // A derivation that ends just after a lock finds its ticket stopped and keeps nothing.
  const auto asked = unlock_ticket(safe());
  safe_lock(safe());
  EXPECT_FALSE(keep_safe_key(safe(), SafeKey{safe_seed.master, safe_seed.root_id, clock}, asked));
  EXPECT_EQ(held_key(), std::nullopt);
}

// Unlocks do not queue behind one another: while one waits for a key record that the server
// holds back and another derives 2^32 - 1 rounds, an unlock by the recovery key and one by a
// phrase of an ordinary record each open the Safe, the later one's key staying.
TEST_F(SafeUnlocksTest, UnlocksRunSideBySide) {
  log_in();
  // Each fault is taken by the next request for the record as it arrives.
  server.add_fault({.method = "GET", .path_prefix = "/vault", .action = devserver::FaultAction::Hang});
  auto held = start("safe_unlock", phrase);
  ASSERT_TRUE(vault_asked(1));
  server.add_fault({.method = "GET", .path_prefix = "/vault", .status = 200, .body = hostile_record().dump()});
  auto deriving = start("safe_unlock", phrase);
  ASSERT_TRUE(vault_asked(2));

  // Another record for the phrase, so that the two unlocks that open leave different keys.
  auto other = devserver::make_vault_keys(kPhrase, kRecovery, safe_seed.root_id, 50);
  ASSERT_TRUE(other.has_value());
  auto by_recovery = start("safe_unlock", recovery);
  ASSERT_TRUE(answered(by_recovery)) << "a recovery-key unlock waits for the others";
  EXPECT_EQ(text(by_recovery), "null");
  EXPECT_EQ(held_key(), safe_seed.master);
  server.set_vault(kEmail, other->record);
  auto by_phrase = start("safe_unlock", phrase);
  ASSERT_TRUE(answered(by_phrase)) << "a phrase unlock waits for the others";
  EXPECT_EQ(text(by_phrase), "null");
  EXPECT_EQ(held_key(), other->master);

  // The two still running end with the lock and the server's stop, and open nothing.
  EXPECT_EQ(call("safe_lock"), json(nullptr));
  ASSERT_TRUE(answered(deriving));
  EXPECT_EQ(text(deriving), stopped);
  server.stop();
  ASSERT_TRUE(answered(held));
  EXPECT_NE(text(held), "null");
  EXPECT_EQ(held_key(), std::nullopt);
}

TEST_F(SafeTest, ArgumentsAreTakenByTheTask) {
  log_in();
  EXPECT_EQ(call("safe_unlock", {{"recovery", false}}).error(),
            "invalid args `secret` for command `safe_unlock`: command safe_unlock missing required key secret");
  EXPECT_EQ(call("safe_unlock", {{"secret", kPhrase}, {"recovery", "no"}}).error(),
            "invalid args `recovery` for command `safe_unlock`: invalid type: string \"no\", expected a boolean");
}

// A task command answers while the command thread waits for a synchronous call's server:
// when the Safe's state comes back, the later cancellation has already reached the server.
TEST_F(SafeTest, TaskAnswersWhileASynchronousCommandWaits) {
  log_in();
  server.add_fault({.method = "GET", .path_prefix = "/vault", .action = devserver::FaultAction::Delay,
                    .delay = std::chrono::milliseconds(1000)});
  server.add_fault({.method = "POST", .path_prefix = "/confirmations/", .action = devserver::FaultAction::Delay,
                    .delay = std::chrono::milliseconds(3000)});
  std::vector<std::string> order;
  std::int64_t cancels_seen = -1;
  std::mutex mutex;
  std::condition_variable answered;
  {
    CommandRunner runner(core);
    for (const char* name : {"safe_state", "cancel_confirmation"}) {
      runner.submit({name, json{{"id", "c1"}}, desktop, [&, name](CommandReply) {
                       std::lock_guard lock(mutex);
                       if (std::string_view(name) == "safe_state") cancels_seen = server.request_count("POST /confirmations/{id}/cancel");
                       order.push_back(name);
                       answered.notify_one();
                     }});
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, seconds(30), [&] { return order.size() == 2; }));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"safe_state", "cancel_confirmation"}));
  EXPECT_EQ(cancels_seen, 1);
}

}  // namespace
}  // namespace orvella::test
