/*
 * Checks the JSON that write_status_json writes for a Status record, its escaping and its handling
 * of invalid UTF-8, and also clone_status and emit_status. The JSON is compared as exact text, so
 * the field order, null for absent values and an empty pending array are all part of what is
 * checked. Parsing the output with nlohmann::json confirms that the escaped text reads back as the
 * original.
 */
#include "engine/status.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/recording_desktop.hpp"

namespace orvella {
namespace {

// Writes into a fresh buffer, because write_status_json appends.
std::string json_of(const Status& status) {
  std::string out;
  write_status_json(status, out);
  return out;
}

TEST(StatusJson, AbsentValuesAreNullAndEmptyPendingIsAnEmptyArray) {
  Status status;
  status.state = "login";
  status.server = "https://disk.example";
  // Absent optionals become null, while empty strings stay "".
  EXPECT_EQ(json_of(status),
            R"({"state":"login","message":"","detail":"","last_sync":null,"folder":null,"email":null,)"
            R"("name":null,"server":"https://disk.example","pending":[],"company":null})");
}

TEST(StatusJson, EveryFieldInOrder) {
  const Status status{
      .state = "idle",
      .message = "Синхронизировано",
      .detail = "",
      .last_sync = "09:05",
      .folder = "/home/ann/Orvella",
      .email = "ann@example.org",
      .name = "Анна",
      .server = "https://disk.example",
      .pending = {{"a/b.txt", "file"}, {"Файлы компании/Отчёты", "folder"}},
      .company = "ООО Ромашка",
  };
  EXPECT_EQ(json_of(status),
            R"({"state":"idle","message":"Синхронизировано","detail":"","last_sync":"09:05",)"
            R"("folder":"/home/ann/Orvella","email":"ann@example.org","name":"Анна",)"
            R"("server":"https://disk.example","pending":[{"path":"a/b.txt","kind":"file"},)"
            R"({"path":"Файлы компании/Отчёты","kind":"folder"}],"company":"ООО Ромашка"})");
}

TEST(StatusJson, EscapesQuotesBackslashesAndControlCharacters) {
  Status status;
  status.detail = "say \"hi\"\\ C:\\x\n\t\r\b\f\x01\x1f\x7f ёж";
  std::string expected_detail = R"("say \"hi\"\\ C:\\x\n\t\r\b\f\u0001\u001f)";
  expected_detail += "\x7f ёж\"";
  EXPECT_NE(json_of(status).find(R"("detail":)" + expected_detail + ","), std::string::npos) << json_of(status);

  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  status.detail = every_control + "\"\\/Кириллица";
  status.folder = "/tmp/\"q\"";
  // Parsing the output back shows that every control byte, quote, backslash and slash round-trips.
  const auto parsed = nlohmann::json::parse(json_of(status));
  EXPECT_EQ(parsed["detail"], status.detail);
  EXPECT_EQ(parsed["folder"], *status.folder);
}

TEST(StatusJson, InvalidUtf8StillGivesParsableJson) {
  Status status;
  status.folder = std::string("/home/a\xff\xfe");
  const auto parsed = nlohmann::json::parse(json_of(status));
  // Each invalid byte becomes one U+FFFD replacement character, so the output still parses.
  EXPECT_EQ(parsed["folder"], "/home/a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StatusJson, WriterAppendsToTheBuffer) {
  std::string out = "prefix:";
  write_status_json(Status{}, out);
  EXPECT_EQ(out, "prefix:" + json_of(Status{}));
}

TEST(Status, CloneIsADeepCopy) {
  Status status{.state = "idle", .pending = {{"a", "file"}}, .company = "C"};
  Status copy = clone_status(status);
  // Changing the original after cloning must not reach the copy's pending list or its company.
  status.pending[0].path = "changed";
  status.company.reset();
  EXPECT_EQ(copy.pending[0].path, "a");
  EXPECT_EQ(copy.company, "C");
  EXPECT_EQ(copy.state, "idle");
}

TEST(Status, EmitSendsOneStatusEventWithTheJson) {
  test::RecordingDesktop desktop;
  const Status status{.state = "paused", .message = "Синхронизация на паузе"};
  emit_status(desktop, status);
  // Exactly one event is sent, named "status", and its payload is the same JSON.
  EXPECT_EQ(desktop.events(), (std::vector<test::RecordingDesktop::Event>{{"status", json_of(status)}}));
}

}  // namespace
}  // namespace orvella
