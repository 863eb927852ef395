/*
 * Checks each endpoint wrapper against a scripted server: the exact request line, headers and JSON
 * body it sends, how its reply is read, and what it returns for special statuses. EndpointsTest
 * adds a TempFolder for download targets to the client tests' server and Api setup. Downloads are
 * checked for overwriting, empty bodies, refusals that leave the target alone, partial writes on
 * failure, unwritable targets, and a BodySink supplied by the caller. The sign-out and
 * deep-nesting tests check that malformed replies are rejected.
 */
#include <gtest/gtest.h>

#include <functional>

#include "api/endpoints.hpp"
#include "api/script_server.hpp"
#include "api/test_support.hpp"

namespace orvella {
namespace {

using test::Answer;
using test::expected_head;
using test::kShortLimits;
using test::ScriptServer;

class EndpointsTest : public ::testing::Test {
 protected:
  ScriptServer server;
  Api api = new_api(server.base(), "tok-1", kShortLimits);
  test::TempFolder dir;

  std::string url(const std::string& path) const { return server.base() + "/api/v1" + path; }
};

// Each call sends exactly one request, checked to the byte.
TEST_F(EndpointsTest, RequestsAreSentExactly) {
  // Node ids for the delete confirmation; the body lists them in this order.
  const std::int64_t ids[] = {5, 9};
  const struct {
    const char* what;
    std::function<bool()> call;
    std::string answer;
    std::string method;
    std::string target;
    std::string body;  // JSON body; empty for none
    // True for a POST with an empty body, which the head shows as length 0.
    bool posts_empty = false;
  } cases[] = {
      {"create folder at top", [&] { return create_folder(api, std::nullopt, "Новая папка") == 12; }, R"({"id":12})",
       "POST", "/api/v1/folders", R"({"exist_ok":true,"name":"Новая папка","parent_id":null})"},
      {"create folder inside", [&] { return create_folder(api, 4, "b").has_value(); }, R"({"id":12})", "POST",
       "/api/v1/folders", R"({"exist_ok":true,"name":"b","parent_id":4})"},
      {"list folder", [&] { return list_folder(api, -3).has_value(); }, R"({"items":[],"path":[]})", "GET",
       "/api/v1/folders/-3", ""},
      {"rename", [&] { return rename_node(api, 7, "x\"y").has_value(); }, "not json at all", "PATCH",
       "/api/v1/nodes/7", R"({"name":"x\"y"})"},
      {"move to top", [&] { return move_node(api, 7, "a.txt", std::nullopt).has_value(); }, "", "PATCH",
       "/api/v1/nodes/7", R"({"move":true,"name":"a.txt","parent_id":null})"},
      {"move into folder", [&] { return move_node(api, 7, "a.txt", 3).has_value(); }, "", "PATCH",
       "/api/v1/nodes/7", R"({"move":true,"name":"a.txt","parent_id":3})"},
      {"ask to delete", [&] { return create_delete_confirmation(api, ids) == nlohmann::json{{"id", "c1"}}; },
       R"({"id":"c1"})", "POST", "/api/v1/confirmations", R"({"kind":"delete","node_ids":[5,9]})"},
      {"answer a factor",
       [&] { return submit_factor_request(api, "c-1 /é", "totp", "123456") == nlohmann::json("done"); },
       R"("done")", "POST", "/api/v1/confirmations/c-1%20%2F%C3%A9/factors", R"({"code":"123456","factor":"totp"})"},
      {"cancel", [&] { return cancel_confirmation_request(api, "c-1").has_value(); }, "{}", "POST",
       "/api/v1/confirmations/c-1/cancel", "", true},
      {"vault", [&] { return get_vault(api).has_value(); }, "\n null", "GET", "/api/v1/vault", ""},
      {"company feed", [&] { return get_company_changes(api, 0).has_value(); },
       R"({"items":[],"cursor":1,"more":false,"company":"ООО","scope":"s","editable":true})", "GET",
       "/api/v1/sync/company/changes?since=0", ""},
  };
  // Bodies are compared as exact strings, so in every row keys come out in alphabetical order and
  // the quote in x"y is escaped; rename and move succeed even on a non-JSON or empty reply, and
  // the id c-1 /é is percent-encoded byte by byte as UTF-8.
  for (const auto& c : cases) {
    server.push(Answer::json(200, c.answer));
    // Counting before and after checks that each call sends exactly one request.
    const std::size_t before = server.requests().size();
    EXPECT_TRUE(c.call()) << c.what;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1) << c.what;
    const bool has_body = !c.body.empty();
    // The JSON size if there is a body, 0 for an empty POST, and -1 otherwise; e.g. the rename
    // body {"name":"x\"y"} gives 15.
    const long length = has_body ? static_cast<long>(c.body.size()) : (c.posts_empty ? 0 : -1);
    EXPECT_EQ(seen.back().head,
              expected_head(c.method, c.target, server.host(), "tok-1", has_body ? "application/json" : "", length))
        << c.what;
    EXPECT_EQ(seen.back().body, c.body) << c.what;
  }
}

TEST_F(EndpointsTest, DeviceLoginUsesNoToken) {
  server.push(Answer::json(200, R"({"token":"dev-9","user":{"email":"a@b.ru","name":"Анна","totp_enabled":true}})"));
  // The address comes with leading blanks, trailing slashes and a newline, all of which must be
  // trimmed.
  const auto login = device_login(" \t" + server.base() + "//\n", "a@b.ru", "pw", std::nullopt, "ПК-1", kShortLimits);
  ASSERT_TRUE(login) << api_error_message(login.error());
  EXPECT_EQ(login->token, "dev-9");
  EXPECT_EQ(login->user.name, "Анна");
  const std::string body = R"({"email":"a@b.ru","name":"ПК-1","password":"pw","platform":"linux","totp":null})";
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // An empty token: the login request carries none, names the platform linux, and sends totp as
  // null when no code is given.
  EXPECT_EQ(seen[0].head, expected_head("POST", "/api/v1/devices/login", server.host(), "", "application/json",
                                        static_cast<long>(body.size())));
  EXPECT_EQ(seen[0].body, body);

  server.push(Answer::json(428, R"({"detail":"code"})"));
  // With a code, totp is sent as a string, and a 428 still reads as need_totp.
  const auto needs_code = device_login(server.base(), "a@b.ru", "pw", "123", "ПК-1", kShortLimits);
  EXPECT_EQ(error_text(needs_code.error()), "need_totp");
  EXPECT_EQ(server.requests().back().body,
            R"({"email":"a@b.ru","name":"ПК-1","password":"pw","platform":"linux","totp":"123"})");
}

TEST_F(EndpointsTest, SignOutRemovesTheFirstCurrentDevice) {
  const struct {
    const char* devices;
    const char* removed;  // target of the DELETE, or empty
  } cases[] = {
      {R"([{"id":3,"current":false},{"id":7,"current":true},{"id":8,"current":true}])", "/api/v1/devices/7"},
      {R"([{"id":"7","current":true},{"id":8,"current":true}])", ""},
      {R"([{"id":7.0,"current":true}])", ""},
      {R"([{"id":9223372036854775808,"current":true}])", ""},
      {R"([{"id":7,"current":"true"}])", ""},
      {R"({"id":7,"current":true})", ""},
  };
  // Only the first entry with current true matters, and only as part of a list that reads
  // strictly. A string id, 7.0, 2^63, current as text, or a body that is not an array leaves the
  // list unreadable, and then no DELETE is sent, even when a later entry is well formed.
  for (const auto& c : cases) {
    // A fresh server per row, so request counts start at zero.
    ScriptServer devices;
    devices.push(Answer::json(200, c.devices));
    devices.push(Answer::json(500, ""));  // a failed DELETE is ignored too
    // The result is not used; only the requests it made are compared.
    sign_out_device(new_api(devices.base(), "tok-1", kShortLimits));
    const auto seen = devices.requests();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v1/devices");
    // An empty removed marks the rows where only the device list is fetched.
    if (*c.removed == '\0') {
      EXPECT_EQ(seen.size(), 1u) << c.devices;
    } else {
      ASSERT_EQ(seen.size(), 2u) << c.devices;
      EXPECT_EQ(seen[1].head, expected_head("DELETE", c.removed, devices.host(), "tok-1", "", -1));
    }
  }
}

// Replies read as any JSON value nest no deeper than the records: a deeper one (here 2,000,000
// arrays in 4 MB) is unreadable, and so is the detail of a failure body.
TEST_F(EndpointsTest, RepliesNestedTooDeepAreUnreadable) {
  const std::int64_t ids[] = {5};
  // Two million opening then two million closing brackets, 4,000,000 bytes in all.
  const std::string deep = std::string(2'000'000, '[') + std::string(2'000'000, ']');
  const auto decoding = [&](const std::string& path) {
    return ApiError::no_connection("error decoding response body for url (" + url(path) + ")");
  };
  // 256 nested arrays are still within the limit for a reply read as any JSON value.
  server.push(Answer::json(200, std::string(256, '[') + std::string(256, ']')));
  EXPECT_TRUE(create_delete_confirmation(api, ids).has_value());
  server.push(Answer::json(200, deep));
  const auto confirmation = create_delete_confirmation(api, ids);
  ASSERT_FALSE(confirmation.has_value());
  EXPECT_EQ(confirmation.error(), decoding("/confirmations"));
  // Nesting past the limit inside an otherwise valid reply is caught too, not only at the top.
  server.push(Answer::json(200, R"({"id":"c1","state":"pending","required":)" + deep + "}"));
  const auto answered = submit_factor_request(api, "c1", "totp", "123456");
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error(), decoding("/confirmations/c1/factors"));
  // A failure body nested too deep keeps its conflict kind; only the detail falls back.
  server.push(Answer::json(409, R"({"detail":"Занято","more":)" + deep + "}"));
  EXPECT_EQ(create_delete_confirmation(api, ids).error(), ApiError::conflict("Сервер вернул ошибку"));
  // An unreadable device list removes no device.
  server.push(Answer::json(200, R"([{"id":7,"current":true,"more":)" + deep + "}]"));
  sign_out_device(api);
  // The last request is still the device list, so no DELETE followed.
  EXPECT_EQ(server.requests().back().target, "/api/v1/devices");
}

TEST_F(EndpointsTest, CompanyFeedWithoutCompany) {
  // 404 here means no company: the call succeeds with an empty optional, while 403 stays an error.
  server.push(Answer::json(404, R"({"detail":"Нет компании"})"));
  const auto none = get_company_changes(api, 4);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  server.push(Answer::json(403, R"({"detail":"Нет доступа"})"));
  EXPECT_EQ(get_company_changes(api, 4).error(), ApiError::forbidden("Нет доступа"));
}

TEST_F(EndpointsTest, VaultReplies) {
  // An empty body is not JSON null, so it fails as a decoding error.
  server.push(Answer::json(200, ""));
  EXPECT_EQ(get_vault(api).error(),
            ApiError::no_connection("error decoding response body for url (" + url("/vault") + ")"));
  // {} lacks the required keys and fails too; only null means no vault.
  server.push(Answer::json(200, "{}"));
  EXPECT_FALSE(get_vault(api));
  server.push(Answer::json(
      200, R"({"iterations":600000,"salt":"s","iv":"i","wrapped":"w","recovery_iv":"r","recovery_wrapped":"q","root_id":11})"));
  const auto vault = get_vault(api);
  ASSERT_TRUE(vault && *vault);
  EXPECT_EQ((*vault)->iterations, 600000u);
  EXPECT_EQ((*vault)->root_id, 11);
}

TEST_F(EndpointsTest, DownloadWritesTheBodyToTheTarget) {
  std::string content(100'000, '\0');
  // Byte i is i * 7 cut to a char; since 7 and 256 share no factor, the first 256 bytes cover
  // every byte value, NUL included.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const auto target = dir.path() / "file.bin";
  // The old file is longer than the new content, so equality afterwards shows the target is
  // truncated, not written over in place.
  test::write_file(target, "older and longer contents than the new ones" + std::string(200'000, 'x'));
  server.push(Answer::json(200, content));
  ASSERT_TRUE(download_to_file(api, 15, std::nullopt, target));
  EXPECT_EQ(test::read_file(target), content);

  // An empty 200 body must still create an empty file.
  server.push(Answer::json(200, ""));
  const auto empty = dir.path() / "empty.bin";
  ASSERT_TRUE(download_to_file(api, 15, 7, empty));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].head, expected_head("GET", "/api/v1/nodes/15/download", server.host(), "tok-1", "", -1));
  // A version adds the version query; without one the target has no query.
  EXPECT_EQ(seen[1].target, "/api/v1/nodes/15/download?version=7");
}

TEST_F(EndpointsTest, DownloadRefusedLeavesTheTargetAlone) {
  const auto missing = dir.path() / "missing.bin";
  // A refused download creates no file, and an existing file keeps its content even when the
  // failure body is empty.
  server.push(Answer::json(404, R"({"detail":"Файл не найден"})"));
  EXPECT_EQ(download_to_file(api, 15, std::nullopt, missing).error(), ApiError::server_error("Файл не найден"));
  EXPECT_FALSE(std::filesystem::exists(missing));

  const auto existing = dir.path() / "existing.bin";
  test::write_file(existing, "keep me");
  server.push(Answer::json(404, ""));
  EXPECT_FALSE(download_to_file(api, 15, std::nullopt, existing));
  EXPECT_EQ(test::read_file(existing), "keep me");
}

TEST_F(EndpointsTest, DownloadFailingHalfWayKeepsWhatArrived) {
  const std::string content(64'000, 'z');
  const auto target = dir.path() / "cut.bin";
  // The test expects the first half of the body, 32,000 bytes, to stay in the target with no
  // rollback.
  server.push(Answer::cut(content));
  const auto cut = download_to_file(api, 2, std::nullopt, target);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), ApiError::no_connection("request or response body error for url (" +
                                                 url("/nodes/2/download") + ")"));
  EXPECT_EQ(test::read_file(target), content.substr(0, content.size() / 2));

  // A stalled body also leaves the half that arrived, written over the same target.
  server.push(Answer::stall_body(content));
  const auto stalled = download_to_file(api, 2, std::nullopt, target);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text, "error decoding response body for url (" + url("/nodes/2/download") + ")");
  EXPECT_EQ(test::read_file(target).size(), content.size() / 2);
}

TEST_F(EndpointsTest, DownloadIntoAnUncreatableTarget) {
  server.push(Answer::json(200, "abc"));
  // A missing parent directory is reported as no_connection with the system's own error text.
  const auto result = download_to_file(api, 2, std::nullopt, dir.path() / "no-such-dir" / "f");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::no_connection("No such file or directory"));

  // A device that refuses every write.
  server.push(Answer::json(200, "abc"));
  // /dev/full rejects every write, and that failure shows under the decoding error text for the
  // URL.
  EXPECT_EQ(download_to_file(api, 2, std::nullopt, "/dev/full").error(),
            ApiError::no_connection("error decoding response body for url (" + url("/nodes/2/download") + ")"));
}

TEST_F(EndpointsTest, SafeDownloadHandsTheBodyToTheCaller) {
  // Collects every piece and records the largest, to check how download_node hands over the body.
  struct Collect final : BodySink {
    std::string bytes;
    std::size_t largest = 0;
    bool write(std::string_view piece) override {
      largest = std::max(largest, piece.size());
      bytes += piece;
      return true;
    }
  } sink;
  const std::string content(50'000, 'q');
  server.push(Answer::json(200, content));
  ASSERT_TRUE(download_node(api, 8, sink));
  EXPECT_EQ(sink.bytes, content);
  // Pieces handed to the sink never exceed 8192 bytes for a 50,000-byte body.
  EXPECT_LE(sink.largest, 8192u);

  Collect refused;
  server.push(Answer::json(403, R"({"detail":"Нельзя"})"));
  // On a refusal the sink receives nothing; the failure body is not passed to it.
  EXPECT_EQ(download_node(api, 8, refused).error(), ApiError::forbidden("Нельзя"));
  EXPECT_TRUE(refused.bytes.empty());
}

}  // namespace
}  // namespace orvella
