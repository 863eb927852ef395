#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace orvella
