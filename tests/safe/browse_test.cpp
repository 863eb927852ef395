/*
 * Drives the Safe's browsing commands through the command fixture. Each test plants encrypted
 * folders and sealed files on the test server as another device would. It then calls safe_list,
 * safe_mkdir, safe_rename or safe_delete by name with JSON arguments and checks the JSON reply or
 * the exact error text. SetUp logs in and unlocks, so every command first meets an open Safe. The
 * last test closes it by the idle clock, by locking and by logging out.
 */
#include <gtest/gtest.h>

#include "safe/browse.hpp"
#include "safe/safe_fixture.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;

// Returns the names of the listing's items in the order the reply gives them.
std::vector<std::string> names_of(const json& listing) {
  std::vector<std::string> out;
  for (const json& item : listing["items"]) out.push_back(item["name"]);
  return out;
}

class SafeBrowseTest : public SafeTest {
 protected:
  void SetUp() override {
    SafeTest::SetUp();
    log_in();
    unlock();
  }
  // The root folder id comes from the seed the server created in SafeTest::SetUp.
  std::int64_t root() const { return safe_seed.root_id; }
};

TEST_F(SafeBrowseTest, ListingOrderSizesAndCrumbs) {
  const std::int64_t b = plant_folder(root(), "b");
  const std::int64_t a = plant_folder(root(), "A");
  plant_file(root(), "a.txt", sealed("12345", safe_seed.master));
  plant_file(root(), "B.txt", sealed("", safe_seed.master));
  plant_file(root(), "a", "too short to be a Safe file");
  // This name does not decrypt, so the item is listed under the name …
  server.create_file(personal(), root(), "not-an-encrypted-name", "x").value();
  const std::int64_t inner = plant_folder(a, "Вложенная");

  const auto top = call("safe_list", {{"folderId", nullptr}});
  ASSERT_TRUE(top.has_value()) << top.error();
  // Folders come before files, and each group is ordered without regard to case. The undecryptable
  // item sorts by its shown name … within its group.
  EXPECT_EQ(names_of(*top), (std::vector<std::string>{"A", "b", "a", "a.txt", "B.txt", "…"}));
  EXPECT_EQ((*top)["folder_id"], root());
  EXPECT_EQ((*top)["root_id"], root());
  EXPECT_EQ((*top)["path"], json::array());
  // Items 0 and 1 are the folders, so index 2 is the too-short file a and index 3 is a.txt.
  const json& file = (*top)["items"][3];
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["stored_size"], 5 + 16 + 72);
  EXPECT_EQ((*top)["items"][0]["size"], 0);
  EXPECT_EQ((*top)["items"][2]["size"], 0);  // 27 stored bytes hold no data

  const auto deep = call_text("safe_list", {{"folderId", inner}});
  ASSERT_TRUE(deep.has_value());
  // The raw text also fixes the key order. path runs from below the root down to the folder
  // itself, and the new folder has no items.
  EXPECT_TRUE(deep->starts_with(R"({"folder_id":)" + std::to_string(inner) + R"(,"root_id":)" +
                                std::to_string(root()) + R"(,"path":[{"id":)" + std::to_string(a) +
                                R"(,"name":"A"},{"id":)" + std::to_string(inner) +
                                R"(,"name":"Вложенная"}],"items":[])"))
      << *deep;
  (void)b;
}

TEST_F(SafeBrowseTest, NameRuleAndDuplicates) {
  plant_file(root(), "отчёт", sealed("x", safe_seed.master));
  // This folder's name does not decrypt, so it lists as … and makes the name … a duplicate.
  server.create_folder(personal(), root(), "undecryptable").value();
  // Eighty copies of one Cyrillic letter; the cases show that 80 are accepted and 81 are refused.
  const std::string letters80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "ж";
    return s;
  }();
  struct Case {
    std::string name;
    std::string error;  // empty: created
  };
  const Case cases[] = {
      {"  Новая папка \t", ""},
      {" \t ", "Недопустимое имя"},
      {"", "Недопустимое имя"},
      {"a/b", "Недопустимое имя"},
      {"a\\b", "Недопустимое имя"},
      {std::string("a\0b", 3), "Недопустимое имя"},
      {letters80, ""},
      {letters80 + "ж", "Имя «" + letters80 + "ж» слишком длинное для «Сейфа»"},
      {"ОТЧЁТ", "Здесь уже есть объект с таким именем"},
      {"новая ПАПКА", "Здесь уже есть объект с таким именем"},
      {"…", "Здесь уже есть объект с таким именем"},
  };
  // Cases run in order, and each success adds a folder. Creating the trimmed Новая папка first
  // makes the later новая ПАПКА a case-insensitive duplicate.
  for (const Case& c : cases) {
    const auto reply = call("safe_mkdir", {{"folderId", root()}, {"name", c.name}});
    if (c.error.empty()) {
      EXPECT_EQ(reply, json(nullptr)) << c.name;
    } else {
      EXPECT_EQ(reply.error(), c.error) << c.name;
    }
  }
  const auto listing = call("safe_list", {{"folderId", nullptr}});
  // The listing shows the trimmed name, with the three folders ordered before the one file.
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{letters80, "Новая папка", "…", "отчёт"}));
}

TEST_F(SafeBrowseTest, RenameKeepsOthersNamesApart) {
  const std::int64_t report = plant_file(root(), "отчёт.pdf", sealed("x", safe_seed.master));
  plant_folder(root(), "Архив");
  // A name taken by another item in any case is refused. A case variant of the item's own name is
  // accepted, trimmed, and sent as the only PATCH.
  EXPECT_EQ(call("safe_rename", {{"folderId", root()}, {"nodeId", report}, {"name", "архив"}}).error(),
            "Здесь уже есть объект с таким именем");
  EXPECT_EQ(call("safe_rename", {{"folderId", root()}, {"nodeId", report}, {"name", " ОТЧЁТ.PDF "}}), json(nullptr));
  EXPECT_EQ(decrypt_name(safe_seed.master, server.node(report)->name), "ОТЧЁТ.PDF");
  EXPECT_EQ(server.node(report)->parent_id, root());
  EXPECT_EQ(server.request_count("PATCH /nodes/{id}"), 1);
}

TEST_F(SafeBrowseTest, DeleteGoesThroughTheServersConfirmation) {
  const std::int64_t file = plant_file(root(), "старое", sealed("x", safe_seed.master));
  // Deletion only asks the server for a confirmation; the node stays until it is given.
  const auto confirmation = call("safe_delete", {{"nodeIds", {file}}});
  ASSERT_TRUE(confirmation.has_value()) << confirmation.error();
  EXPECT_EQ((*confirmation)["state"], "pending");
  EXPECT_FALSE(server.node(file)->deleted);
  // One non-integer id makes argument parsing reject the whole list.
  EXPECT_EQ(call("safe_delete", {{"nodeIds", {file, "x"}}}).error(),
            "invalid args `nodeIds` for command `safe_delete`: invalid type: string \"x\", expected a signed 64-bit "
            "integer");
}

TEST_F(SafeBrowseTest, EveryCommandNeedsTheOpenSafe) {
  const std::vector<std::pair<std::string, json>> commands = {
      {"safe_list", {{"folderId", nullptr}}},
      {"safe_mkdir", {{"folderId", root()}, {"name", "x"}}},
      {"safe_rename", {{"folderId", root()}, {"nodeId", root()}, {"name", "x"}}},
      {"safe_delete", {{"nodeIds", {root()}}}},
      {"safe_upload", {{"folderId", root()}, {"paths", json::array()}}},
      {"safe_download", {{"nodeId", 1}, {"name", "x"}, {"storedSize", 100}, {"folder", dir.path().string()}}},
  };
  const auto expect_all = [&](const std::string& text) {
    for (const auto& [name, args] : commands) EXPECT_EQ(call(name, args).error(), text) << name;
  };
  // Before any closing, an empty upload succeeds with a count of 0.
  ASSERT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", json::array()}}), json(0));
  // 901 seconds on the fixture's clock without a call closes the Safe.
  clock += std::chrono::seconds(901);
  expect_all("«Сейф» закрыт");
  unlock();
  EXPECT_EQ(call("safe_lock"), json(nullptr));
  expect_all("«Сейф» закрыт");
  unlock();
  // Logging out demands a new login. After it, the Safe stays closed until unlocked again.
  EXPECT_EQ(call("logout"), json(nullptr));
  expect_all("Требуется вход");
  log_in();
  expect_all("«Сейф» закрыт");
  // None of the refused commands reached the server for a folder; the one fetch counted came
  // before them.
  EXPECT_EQ(server.request_count("GET /folders/{id}"), 1);
}

}  // namespace
}  // namespace orvella::test
