// The Safe's command tests: the command fixture with a Safe enabled on the account (a low
// PBKDF2 round count keeps tests quick) and a clock of the test's own for the idle lock.
#pragma once

#include <chrono>

#include "app/command_fixture.hpp"

namespace orvella::test {

inline const std::string kPhrase = "Пароль сейфа é";
inline const std::string kRecovery = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";

class SafeTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    auto seed = server.enable_safe(kEmail, kPhrase, kRecovery, 50);
    ASSERT_TRUE(seed.has_value());
    safe_seed = std::move(*seed);
    core.safe->now = [this] { return clock; };
  }

  SafeState& safe() { return *core.safe; }

  // The key held, if any.
  std::optional<KeyBytes> held_key() {
    std::lock_guard lock(safe().mutex);
    if (!safe().key) return std::nullopt;
    return safe().key->key;
  }

  void unlock() {
    auto reply = call("safe_unlock", {{"secret", kPhrase}, {"recovery", false}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
  }

  devserver::SafeSeed safe_seed;
  SafeClock::time_point clock = SafeClock::time_point(std::chrono::hours(1000));
};

}  // namespace orvella::test
