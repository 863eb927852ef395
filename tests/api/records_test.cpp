/*
 * Checks how parse_record strictly reads API replies into records. Required keys, exact JSON
 * types, integer ranges, duplicate keys, trailing values and nesting depth decide whether a body
 * is readable. A second test checks that the values read land in the right fields. The as helper
 * wraps parse_record for one type into a common predicate, so a single table can mix record types.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/json_records.hpp"

namespace orvella {
namespace {

// Each call parses into a fresh value-initialized T and returns only whether reading succeeded.
template <class T>
std::function<bool(const std::string&)> as() {
  return [](const std::string& body) {
    T record{};
    return parse_record(body, record);
  };
}

// A sync node with every optional key present, three of them as null.
constexpr const char* kNode =
    R"({"id":1,"parent_id":null,"kind":"file","name":"a.txt","size":3,"version_id":null,"sha256":null,"deleted":false})";
// A folder item with updated_at, which path elements require too.
constexpr const char* kItem = R"({"id":2,"kind":"folder","name":"Docs","size":0,"updated_at":"2024-01-01T00:00:00Z"})";

TEST(RecordsTest, StrictReadingRules) {
  const std::string node = kNode;
  const std::string item = kItem;
  // Vault null reads as an empty optional, while {} and an empty body fail; 5000 nested arrays
  // fail even under an unknown key.
  const struct {
    const char* what;
    std::function<bool(const std::string&)> parse;
    std::string body;
    bool readable;
  } cases[] = {
      {"page", as<SyncChanges>(), R"({"items":[)" + node + R"(],"cursor":7,"more":false})", true},
      {"node without optional keys", as<SyncChanges>(),
       R"({"items":[{"id":1,"kind":"folder","name":"A","size":0,"deleted":true}],"cursor":-3,"more":true})", true},
      {"node without size", as<SyncChanges>(),
       R"({"items":[{"id":1,"kind":"folder","name":"A","deleted":true}],"cursor":1,"more":true})", false},
      {"node without deleted", as<SyncChanges>(),
       R"({"items":[{"id":1,"kind":"folder","name":"A","size":0}],"cursor":1,"more":true})", false},
      {"extra keys, repeated", as<SyncChanges>(), R"({"items":[],"cursor":7,"more":false,"ts":1,"ts":"x"})", true},
      {"cursor 10.0", as<SyncChanges>(), R"({"items":[],"cursor":10.0,"more":false})", false},
      {"cursor 5e0", as<SyncChanges>(), R"({"items":[],"cursor":5e0,"more":false})", false},
      {"cursor null", as<SyncChanges>(), R"({"items":[],"cursor":null,"more":false})", false},
      {"cursor at the signed minimum", as<SyncChanges>(),
       R"({"items":[],"cursor":-9223372036854775808,"more":false})", true},
      {"cursor beyond signed range", as<SyncChanges>(),
       R"({"items":[],"cursor":9223372036854775808,"more":false})", false},
      {"more as 0", as<SyncChanges>(), R"({"items":[],"cursor":1,"more":0})", false},
      {"listed key twice", as<SyncChanges>(), R"({"items":[],"cursor":1,"cursor":1,"more":false})", false},
      {"two JSON values", as<SyncChanges>(), R"({"items":[],"cursor":1,"more":false} {})", false},
      {"blanks around", as<SyncChanges>(), " \t\r\n{\"items\":[],\"cursor\":1,\"more\":false}\n ", true},
      {"array instead of object", as<SyncChanges>(), R"([[],1,false])", false},
      {"company without readonly", as<CompanyChanges>(),
       R"({"items":[],"cursor":1,"more":false,"company":"ООО","scope":"s","editable":true})", true},
      {"company readonly null", as<CompanyChanges>(),
       R"({"items":[],"cursor":1,"more":false,"company":"ООО","scope":"s","editable":true,"readonly":null})", false},
      {"company readonly 1.5", as<CompanyChanges>(),
       R"({"items":[],"cursor":1,"more":false,"company":"ООО","scope":"s","editable":true,"readonly":[1.5]})", false},
      {"folder listing", as<FolderOut>(), R"({"items":[)" + item + R"(],"path":[)" + item + "]}", true},
      {"path element without updated_at", as<FolderOut>(),
       R"({"items":[],"path":[{"id":2,"kind":"folder","name":"Docs","size":0}]})", false},
      {"folder item size 10.0", as<FolderOut>(),
       R"({"items":[{"id":2,"kind":"folder","name":"Docs","size":10.0,"updated_at":"t"}],"path":[]})", false},
      {"node ref", as<NodeRef>(), R"({"id":5})", true},
      {"node ref id as text", as<NodeRef>(), R"({"id":"5"})", false},
      {"upload out", as<UploadOut>(), R"({"id":"u-1","part_bytes":5242880,"parts":18446744073709551615})", true},
      {"upload id numeric", as<UploadOut>(), R"({"id":17,"part_bytes":5242880,"parts":1})", false},
      {"parts -1", as<UploadOut>(), R"({"id":"u","part_bytes":5242880,"parts":-1})", false},
      {"upload done", as<UploadDone>(), R"({"node":{"id":4},"version_id":9})", true},
      {"upload done node null", as<UploadDone>(), R"({"node":null,"version_id":9})", false},
      {"login", as<LoginResult>(),
       R"({"token":"t","user":{"email":"a@b","name":"A","totp_enabled":false,"role":"x"}})", true},
      {"login without totp flag", as<LoginResult>(), R"({"token":"t","user":{"email":"a@b","name":"A"}})", false},
      {"vault", as<std::optional<VaultKeys>>(),
       R"({"iterations":4294967295,"salt":"s","iv":"i","wrapped":"w","recovery_iv":"r","recovery_wrapped":"rw","root_id":3})",
       true},
      {"vault iterations beyond 32 bits", as<std::optional<VaultKeys>>(),
       R"({"iterations":4294967296,"salt":"s","iv":"i","wrapped":"w","recovery_iv":"r","recovery_wrapped":"rw","root_id":3})",
       false},
      {"vault null", as<std::optional<VaultKeys>>(), " null ", true},
      {"vault empty object", as<std::optional<VaultKeys>>(), "{}", false},
      {"vault empty body", as<std::optional<VaultKeys>>(), "", false},
      {"deep nesting", as<NodeRef>(), R"({"id":1,"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
       false},
  };
  // Integers must have no fraction or exponent, so 10.0 and 5e0 fail. cursor spans all of signed
  // 64 bits, parts may reach 2^64 - 1 but not -1, and iterations stop at 2^32 - 1. Unknown keys
  // are ignored even when repeated, but a known key given twice fails. Optional keys may be
  // absent, but readonly may not be null. The body must hold exactly one JSON value, with blanks
  // around it allowed.
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.body), c.readable) << c.what;
}

TEST(RecordsTest, ValuesAreRead) {
  SyncChanges page;
  // Keys may come in any order; more is listed first here.
  ASSERT_TRUE(parse_record(
      R"({"more":true,"cursor":-2,"items":[{"id":9,"parent_id":4,"kind":"file","name":"б.txt","size":12,"version_id":3,"sha256":"ab","deleted":false}]})",
      page));
  EXPECT_EQ(page.cursor, -2);
  EXPECT_TRUE(page.more);
  ASSERT_EQ(page.items.size(), 1u);
  // SyncNode fields in order: id, parent_id, kind, name, size, version_id, sha256, deleted.
  EXPECT_EQ(page.items[0], (SyncNode{9, 4, "file", "б.txt", 12, 3, "ab", false}));

  CompanyChanges company;
  ASSERT_TRUE(parse_record(
      R"({"items":[],"cursor":1,"more":false,"company":"ООО","scope":"s2","editable":false,"readonly":[4,-5]})",
      company));
  EXPECT_EQ(company.readonly, (std::vector<std::int64_t>{4, -5}));
  EXPECT_EQ(company.company, "ООО");

  // Starts filled, so reading null must reset it to empty.
  std::optional<VaultKeys> vault = VaultKeys{};
  ASSERT_TRUE(parse_record("null", vault));
  EXPECT_FALSE(vault.has_value());
}

}  // namespace
}  // namespace orvella
