#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvella {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(JsonText, ReadsOneValueNestedUpToTheBound) {
  EXPECT_EQ(parse_json(" {\"cmd\":\"state\",\"args\":{}}\n"),
            (nlohmann::json{{"cmd", "state"}, {"args", nlohmann::json::object()}}));
  EXPECT_EQ(parse_json("null"), nlohmann::json(nullptr));
  ASSERT_TRUE(parse_json(nested_arrays(kJsonMaxDepth)).has_value());
  ASSERT_TRUE(parse_json(nested_objects(kJsonMaxDepth)).has_value());
  // The bound holds wherever the deep part stands.
  ASSERT_TRUE(parse_json("{\"x\":[1,2],\"y\":" + nested_arrays(kJsonMaxDepth - 1) + "}").has_value());
}

TEST(JsonText, RefusesWhatIsNotOneJsonValueOrNestsDeeper) {
  for (const std::string& text :
       {std::string(""), std::string("{"), std::string("{} {}"), std::string("[1,]"), std::string("nul"),
        nested_arrays(kJsonMaxDepth + 1), nested_objects(kJsonMaxDepth + 1),
        "{\"x\":[1,2],\"y\":" + nested_arrays(kJsonMaxDepth) + "}",
        // Deep enough to exhaust the stack of whatever walks the value recursively.
        nested_arrays(2'000'000), nested_objects(400'000)}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text.substr(0, 40);
  }
}

// The levels of arrays and objects in a value; a scalar has none.
std::size_t depth_of(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

// The bound is the only difference from nlohmann's plain parse: on random mutations of a few
// texts (numbers, escapes, duplicate keys, nesting about the bound) both give the same value,
// written the same way, or both refuse.
TEST(JsonText, ReadsAsThePlainParseWithinTheBound) {
  const std::vector<std::string> seeds = {
      R"({"cmd":"state","args":{"a":[1,2.5,-3,1e5,true,false,null,"x\u00e9\"\\"],"b":{"c":{}}}})",
      R"([{"id":1,"name":"a","parent_id":null},{"id":-9223372036854775808,"size":18446744073709551615}])",
      R"({"detail":"Неверный код","detail":"ещё","x":[[],[{}],{"y":[]}]})",
      R"(  "\ud83d\ude00\n" )",
      "[{},{},{},{}]",
      nested_arrays(kJsonMaxDepth - 1),
      nested_arrays(kJsonMaxDepth + 1),
      nested_objects(kJsonMaxDepth),
  };
  const std::string alphabet = "[]{}\":,\\ \n0123456789-+.eEtrufalsn\x80\xc3\xa9";
  std::mt19937_64 random(29);
  int accepted = 0;
  for (int i = 0; i < 4'000; ++i) {
    std::string text = seeds[random() % seeds.size()];
    for (int m = 1 + static_cast<int>(random() % 3); m > 0; --m) {
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 4) {
        case 0: text.insert(at, 1, c); break;
        case 1: text.erase(at, 1 + random() % 2); break;
        case 2: if (at < text.size()) text[at] = c; break;
        default: text.insert(at, text.substr(at, random() % 8)); break;
      }
    }
    const nlohmann::json plain = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const std::optional<nlohmann::json> bounded = parse_json(text);
    const bool readable = !plain.is_discarded() && depth_of(plain) <= kJsonMaxDepth;
    ASSERT_EQ(bounded.has_value(), readable) << text.substr(0, 80);
    if (readable) {
      EXPECT_EQ(bounded->dump(), plain.dump());
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 200);  // the mutations leave enough texts readable to compare values
}

}  // namespace
}  // namespace orvella
