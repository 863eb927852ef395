// The argument rules of the commands and the dispatcher's name matching.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "app/command_runner.hpp"
#include "app/dispatcher.hpp"
#include "command_fixture.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;

// The rejection text for `value` taken as T under the key "k" of the command "cmd"; empty when
// it is taken.
template <class T>
std::string rejection(const json& args) {
  // take_arg yields either the value or an error string; the command and key names appear only in
  // that text.
  auto taken = take_arg<T>(args, "cmd", "k");
  return taken ? std::string() : taken.error();
}

// The text for an absent key, the same for every type that is not optional.
constexpr const char* kMissing = "invalid args `k` for command `cmd`: command cmd missing required key k";

TEST(TakeArg, AcceptsAndRefusesPerType) {
  // Each row pairs one JSON input with the expected rejection for seven target types, in the order
  // checked below. An empty string means the value is taken.
  struct Case {
    const char* what;
    json args;
    std::string text, opt_text, integer, opt_integer, boolean, texts, integers;
  };
  // Every wrong-type or wrong-value rejection starts with this prefix naming the key and command.
  const std::string bad = "invalid args `k` for command `cmd`: ";
  // Optional types accept a missing key and null, but no other wrong type. 4.0 is floating point
  // and refused as an integer. 2^63 is an invalid value for integers but an invalid type
  // elsewhere. List elements are checked in order, so the first wrong one is named: "a" for
  // integers and 1 for texts.
  const std::vector<Case> cases = {
      {"missing key", json::object(), kMissing, "", kMissing, "", kMissing, kMissing, kMissing},
      {"null", {{"k", nullptr}},
       bad + "invalid type: null, expected a string", "",
       bad + "invalid type: null, expected a signed 64-bit integer", "",
       bad + "invalid type: null, expected a boolean",
       bad + "invalid type: null, expected a sequence", bad + "invalid type: null, expected a sequence"},
      {"string", {{"k", "a"}}, "", "",
       bad + "invalid type: string \"a\", expected a signed 64-bit integer",
       bad + "invalid type: string \"a\", expected a signed 64-bit integer",
       bad + "invalid type: string \"a\", expected a boolean",
       bad + "invalid type: string \"a\", expected a sequence",
       bad + "invalid type: string \"a\", expected a sequence"},
      {"negative integer", {{"k", -5}}, bad + "invalid type: integer `-5`, expected a string",
       bad + "invalid type: integer `-5`, expected a string", "", "",
       bad + "invalid type: integer `-5`, expected a boolean",
       bad + "invalid type: integer `-5`, expected a sequence",
       bad + "invalid type: integer `-5`, expected a sequence"},
      {"integer written with a fraction", json::parse(R"({"k": 4.0})"),
       bad + "invalid type: floating point `4.0`, expected a string",
       bad + "invalid type: floating point `4.0`, expected a string",
       bad + "invalid type: floating point `4.0`, expected a signed 64-bit integer",
       bad + "invalid type: floating point `4.0`, expected a signed 64-bit integer",
       bad + "invalid type: floating point `4.0`, expected a boolean",
       bad + "invalid type: floating point `4.0`, expected a sequence",
       bad + "invalid type: floating point `4.0`, expected a sequence"},
      {"beyond the signed range", json::parse(R"({"k": 9223372036854775808})"),
       bad + "invalid type: integer `9223372036854775808`, expected a string",
       bad + "invalid type: integer `9223372036854775808`, expected a string",
       bad + "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer",
       bad + "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer",
       bad + "invalid type: integer `9223372036854775808`, expected a boolean",
       bad + "invalid type: integer `9223372036854775808`, expected a sequence",
       bad + "invalid type: integer `9223372036854775808`, expected a sequence"},
      {"boolean", {{"k", true}}, bad + "invalid type: boolean `true`, expected a string",
       bad + "invalid type: boolean `true`, expected a string",
       bad + "invalid type: boolean `true`, expected a signed 64-bit integer",
       bad + "invalid type: boolean `true`, expected a signed 64-bit integer", "",
       bad + "invalid type: boolean `true`, expected a sequence",
       bad + "invalid type: boolean `true`, expected a sequence"},
      {"list of texts", {{"k", {"a", "b"}}}, bad + "invalid type: sequence, expected a string",
       bad + "invalid type: sequence, expected a string",
       bad + "invalid type: sequence, expected a signed 64-bit integer",
       bad + "invalid type: sequence, expected a signed 64-bit integer",
       bad + "invalid type: sequence, expected a boolean", "",
       bad + "invalid type: string \"a\", expected a signed 64-bit integer"},
      {"mixed list", {{"k", json::array({1, "b"})}}, bad + "invalid type: sequence, expected a string",
       bad + "invalid type: sequence, expected a string",
       bad + "invalid type: sequence, expected a signed 64-bit integer",
       bad + "invalid type: sequence, expected a signed 64-bit integer",
       bad + "invalid type: sequence, expected a boolean",
       bad + "invalid type: integer `1`, expected a string",
       bad + "invalid type: string \"b\", expected a signed 64-bit integer"},
      {"object", {{"k", {{"a", 1}}}}, bad + "invalid type: map, expected a string",
       bad + "invalid type: map, expected a string", bad + "invalid type: map, expected a signed 64-bit integer",
       bad + "invalid type: map, expected a signed 64-bit integer", bad + "invalid type: map, expected a boolean",
       bad + "invalid type: map, expected a sequence", bad + "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the row's name.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rejection<std::string>(c.args), c.text);
    EXPECT_EQ(rejection<std::optional<std::string>>(c.args), c.opt_text);
    EXPECT_EQ(rejection<std::int64_t>(c.args), c.integer);
    EXPECT_EQ(rejection<std::optional<std::int64_t>>(c.args), c.opt_integer);
    EXPECT_EQ(rejection<bool>(c.args), c.boolean);
    EXPECT_EQ(rejection<std::vector<std::string>>(c.args), c.texts);
    EXPECT_EQ(rejection<std::vector<std::int64_t>>(c.args), c.integers);
  }
}

TEST(TakeArg, GivesTheValues) {
  // Both ends of the signed 64-bit range are taken exactly.
  EXPECT_EQ(take_arg<std::int64_t>(json::parse(R"({"k": -9223372036854775808})"), "c", "k"),
            INT64_MIN);
  EXPECT_EQ(take_arg<std::int64_t>(json::parse(R"({"k": 9223372036854775807})"), "c", "k"), INT64_MAX);
  // A missing optional key is taken as an empty optional, not an error.
  EXPECT_EQ(take_arg<std::optional<std::int64_t>>(json::object(), "c", "k").value(), std::nullopt);
  EXPECT_EQ(take_arg<std::vector<std::int64_t>>(json{{"k", {3, -1}}}, "c", "k"), (std::vector<std::int64_t>{3, -1}));
  // An empty array is a valid empty list.
  EXPECT_EQ(take_arg<std::vector<std::string>>(json{{"k", json::array()}}, "c", "k"), std::vector<std::string>());
  EXPECT_EQ(take_arg<std::optional<std::string>>(json{{"k", "x"}}, "c", "k").value(), "x");
  // Arguments that are not an object have no keys.
  EXPECT_EQ(take_arg<bool>(json::array(), "cmd", "k").error(), kMissing);
}

using DispatchTest = CommandTest;

TEST_F(DispatchTest, NamesMatchExactly) {
  // Names are matched case- and space-sensitively, with no prefix or suffix match.
  for (const char* name : {"State", "state ", "", "stat", "Backup_state"}) {
    // Any reply fails the test, because dispatch_command must return false for these names without
    // calling back.
    CommandCall c{name, json::object(), desktop, [](CommandReply) { ADD_FAILURE() << "answered"; }};
    EXPECT_FALSE(dispatch_command(core, c)) << name;
  }
  EXPECT_TRUE(call("state").has_value());
  EXPECT_EQ(call("sync_now"), json(nullptr));
  // state does not wake; sync_now wakes exactly once.
  EXPECT_EQ(wakes(), 1u);
}

TEST_F(DispatchTest, FirstArgumentThatCannotBeTakenEndsTheCall) {
  // The integer 1 is not taken as a boolean, and the call stops there.
  EXPECT_EQ(call("pause", {{"paused", 1}}).error(),
            "invalid args `paused` for command `pause`: invalid type: integer `1`, expected a boolean");
  // The rejected pause leaves the state as it was and wakes nothing.
  EXPECT_EQ(status().state, "login");
  EXPECT_EQ(wakes(), 0u);

  // `server` is taken first, so its failure is reported although `email` is missing too.
  EXPECT_EQ(call("login", {{"server", nullptr}}).error(),
            "invalid args `server` for command `login`: invalid type: null, expected a string");
  // password is present, but email, which is taken before it, is missing.
  EXPECT_EQ(call("login", {{"server", "x"}, {"password", "p"}}).error(),
            "invalid args `email` for command `login`: command login missing required key email");
  // factor is required even when id and code are both given.
  EXPECT_EQ(call("submit_factor", {{"id", "1"}, {"code", "1"}}).error(),
            "invalid args `factor` for command `submit_factor`: command submit_factor missing required key factor");
  // A list is rejected at its first element of the wrong type.
  EXPECT_EQ(call("restore", {{"paths", {"a", 2}}}).error(),
            "invalid args `paths` for command `restore`: invalid type: integer `2`, expected a string");
  // A missing `totp` is the same as null: the body runs and checks the address.
  EXPECT_EQ(call("login", {{"server", "ftp://x"}, {"email", "e"}, {"password", "p"}}).error(),
            "Адрес диска должен начинаться с https://");
}

// Commands go through the runner, and the replies are expected in submission order, including the
// one for an unknown name.
TEST_F(DispatchTest, RunnerAnswersInOrderAndRejectsUnknownNames) {
  std::vector<CommandReply> replies;
  std::mutex mutex;
  std::condition_variable answered;
  {
    // The runner lives only in this block, so it is destroyed before the replies are checked,
    // after the wait has seen all three.
    CommandRunner runner(core);
    for (const char* name : {"default_folder", "nope", "pause"}) {
      // Every command gets {"paused": true}; default_folder still answers, so that extra key is
      // not rejected there.
      runner.submit({name, json{{"paused", true}}, desktop, [&](CommandReply r) {
                       std::lock_guard lock(mutex);
                       replies.push_back(std::move(r));
                       answered.notify_one();
                     }});
    }
    std::unique_lock lock(mutex);
    // Waits up to five seconds for three replies, rechecking the count under mutex on each
    // wake-up.
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(5), [&] { return replies.size() == 3; }));
  }
  // Replies are JSON text; default_folder's reply parses as a JSON string.
  EXPECT_TRUE(replies[0].has_value() && json::parse(*replies[0]).is_string());
  // An unknown name gets an error reply rather than being dropped.
  EXPECT_EQ(replies[1].error(), "Command nope not found");
  // pause replies with JSON null and switches the state to paused.
  EXPECT_EQ(replies[2], "null");
  EXPECT_EQ(status().state, "paused");
}

}  // namespace
}  // namespace orvella::test
