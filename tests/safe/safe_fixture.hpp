// The Safe's command tests: the command fixture with a Safe enabled on the account (a low
// PBKDF2 round count keeps tests quick) and a clock of the test's own for the idle lock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "app/command_fixture.hpp"
#include "vault/names.hpp"
#include "vault/safe_file.hpp"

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
  // An unlock still deriving is stopped, so that the unlock thread ends at once.
  void TearDown() override {
    forget_safe_key(safe());
    CommandTest::TearDown();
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

  // Items put into the Safe as another device would: encrypted names, sealed contents.
  devserver::TreeKey personal() const { return devserver::TreeKey::personal(kEmail); }
  std::int64_t plant_folder(std::int64_t parent, const std::string& name) {
    return server.create_folder(personal(), parent, encrypt_name(safe_seed.master, name)).value();
  }
  std::int64_t plant_file(std::int64_t parent, const std::string& name, const std::string& stored) {
    return server.create_file(personal(), parent, encrypt_name(safe_seed.master, name), stored).value();
  }

  // The Safe form of `plain` under `key`.
  std::string sealed(const std::string& plain, const KeyBytes& key) {
    const auto path = dir.path() / "to-seal";
    std::ofstream(path, std::ios::binary) << plain;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    EXPECT_TRUE(seal_file(key, fd, plain.size(), [&](std::string_view bytes) {
                  out.append(bytes);
                  return true;
                }).has_value());
    ::close(fd);
    return out;
  }

  devserver::SafeSeed safe_seed;
  SafeClock::time_point clock = SafeClock::time_point(std::chrono::hours(1000));
};

}  // namespace orvella::test
