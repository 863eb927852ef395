// The names of backups: folder names fit for the disk, the computer's folder, the folders of
// a source on the disk, the time of the last complete copy, and the 1C list of bases.
#include <cstdlib>

#include "backup/remote_folders.hpp"
#include "backup/suggestions.hpp"
#include "backup_harness.hpp"
#include "platform/system.hpp"

namespace orvella::test {
namespace {

// Sanitizing trims spaces (including no-break and ideographic ones) and dots from both ends. It
// turns slashes, backslashes and control characters into "-", replaces an empty result with
// "Папка" and caps the length at 200 characters.
TEST(SanitizeName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Документы", "Документы"},
      {" . .. \u3000", "Папка"},
      {" . .. \t", ".. -"},  // a control character becomes "-" before the ends are trimmed
      {"", "Папка"},
      {"..a/b..", "a-b"},
      {"a\\b\x01" "c\x1f", "a-b-c-"},
      {"\u00a0 x. \u3000", "x"},
      {" .x. ", "x"},
      {std::string(250, 'z'), std::string(200, 'z')},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(sanitize_name(raw), expected) << raw;
  std::string cyrillic;
  for (int i = 0; i < 250; ++i) cyrillic += "я";
  // Each "я" takes two bytes in UTF-8, so the 200-character cap keeps 400 of the 500 bytes.
  EXPECT_EQ(sanitize_name(cyrillic), cyrillic.substr(0, 400));  // 200 characters, not bytes
}

TEST(SplitParent, AtTheLastSlash) {
  // With no slash, the parent part is empty.
  EXPECT_EQ(split_parent("a/b/c.txt"), (std::pair<std::string_view, std::string_view>{"a/b", "c.txt"}));
  EXPECT_EQ(split_parent("c.txt"), (std::pair<std::string_view, std::string_view>{"", "c.txt"}));
}

TEST(FormatLastOk, TodayOrDayAndMonth) {
  // Pinning TZ fixes the local day and hour that the formatting uses.
  const ScopedEnv tz("TZ", "Europe/Moscow");
  // 2026-03-07 18:40 and 23:59 in Moscow (UTC+3), and the next day 09:05.
  const std::int64_t evening = 1772898000;
  // 18:40 plus 319 minutes (5 h 19 min) is 23:59.
  const std::int64_t late = evening + 319 * 60;
  // 23:59 plus 9 h 6 min is 09:05 on the next day.
  const std::int64_t morning = late + 9 * 3600 + 6 * 60;
  EXPECT_EQ(format_last_ok(std::nullopt, morning), std::nullopt);
  // A last copy on an earlier local day shows as day and month; one on the same day shows as
  // "сегодня".
  EXPECT_EQ(format_last_ok(evening, morning), "07.03 в 18:40");
  EXPECT_EQ(format_last_ok(late, morning), "07.03 в 23:59");
  EXPECT_EQ(format_last_ok(morning, morning + 60), "сегодня в 09:05");
  // A time too large to convert gives empty text, not nullopt.
  EXPECT_EQ(format_last_ok(INT64_MAX, morning), "");
}

TEST(BaseList, ParsingTable) {
  const std::string list =
      "Connect=File=\"/srv/first\";\r\n"                      // before any section
      "\xEF\xBB\xBF[Бухгалтерия]\r\n"
      "ID=1\r\n"
      "Connect=File=\"D:\\1C\\Buh\\\";Usr=\"\";\r\n"
      "[Склад]\n"
      "Connect=Srvr=\"server\";Ref=\"sklad\";\n"               // a server base
      "[Копия]\n"
      "Connect=file=\"d:\\1c\\BUH\";\n"                        // the same folder in other letters
      "[Кавычки]\n"
      "  Connect=FILE='/home/u/bases/q/';  \n"
      "[Без кавычек]\n"
      "Connect=File=/home/u/bases/plain;Usr=x\n"
      "[Пусто]\n"
      "Connect=File=\"\";\n"
      "connect=File=\"/lower/case/key\";\n"
      "[]\n"
      "Connect=File=\"/nameless\"";
  // Expected result: a BOM is skipped, server bases are dropped, and a folder repeated in other
  // letters is kept once. Single quotes or no quotes are accepted, a trailing slash or backslash
  // is cut, an empty File= and the lowercase key are ignored, and a missing or empty section name
  // becomes "База 1С".
  EXPECT_EQ(parse_base_list(list), (std::vector<BaseSuggestion>{
                                        {"База 1С", "/srv/first", std::nullopt},
                                        {"Бухгалтерия", "D:\\1C\\Buh", std::nullopt},
                                        {"Кавычки", "/home/u/bases/q", std::nullopt},
                                        {"Без кавычек", "/home/u/bases/plain", std::nullopt},
                                        {"База 1С", "/nameless", std::nullopt},
                                    }));
  EXPECT_TRUE(parse_base_list("").empty());
  // Bytes that are not a base list yield no suggestions rather than an error.
  EXPECT_TRUE(parse_base_list("\xff\xfe garbage").empty());
}

using BackupNames = BackupScenario;

TEST_F(BackupNames, DeviceNameIsStoredOnceAndThenUsedAsItIs) {
  delete_config(store_(), "device");
  const std::string first = device_name(*backup);
  // With no stored name, the sanitized computer name is used and saved under "device".
  EXPECT_EQ(first, sanitize_name(computer_name()));
  EXPECT_EQ(get_config(store_(), "device"), first);
  set_config(store_(), "device", " ..set by hand/ ");
  // A stored name is returned unsanitized.
  EXPECT_EQ(device_name(*backup), " ..set by hand/ ");
}

TEST_F(BackupNames, FoldersOfASourceAreResolvedOnceAndFromTheTopDown) {
  const std::int64_t id = add(docs);
  FolderCache cache;
  const BackupSource row = source(id);
  const auto deep = ensure_remote_folder(api, *backup, row, cache, "a/b");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(server.node(*deep)->path, kBackups + "/" + kDevice + "/Docs/a/b");
  // Five folders are made from the top down: the backups folder, the device, Docs, a and b.
  EXPECT_EQ(server.request_count("POST /folders"), 5);
  EXPECT_EQ(source(id).remote_id, server.node_at(personal(), kBackups + "/" + kDevice + "/Docs")->id);

  EXPECT_EQ(ensure_remote_folder(api, *backup, row, cache, "a/b"), deep);
  EXPECT_TRUE(ensure_remote_folder(api, *backup, row, cache, "a").has_value());
  // Both the repeat and the parent "a" come from the cache, so no folder is created.
  EXPECT_EQ(server.request_count("POST /folders"), 5);

  // A new run finds the same folders by name.
  FolderCache next;
  EXPECT_EQ(ensure_remote_folder(api, *backup, row, next, "a/b"), deep);
  server.add_fault({.method = "POST", .path_prefix = "/folders", .status = 403, .body = R"({"detail":"Нельзя"})"});
  FolderCache failing;
  // The server's 403 detail text comes back inside ApiError::forbidden.
  EXPECT_EQ(ensure_remote_folder(api, *backup, row, failing, "c"), std::unexpected(ApiError::forbidden("Нельзя")));
}

}  // namespace
}  // namespace orvella::test
