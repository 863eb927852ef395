/*
 * Runs the client against a scripted local HTTP server and checks how each outcome becomes an
 * ApiError: the status-to-kind table, byte-exact request heads, transport failures at each stage,
 * the whole-body size cap, redirects held to the origin, requests rejected before sending, and
 * connection reuse. ClientTest gives each test a fresh ScriptServer and an Api pointed at it with
 * the short limits. Answers are queued with push before a call, and requests() then shows what
 * actually arrived, so each test pushes one answer per request it expects.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "api/endpoints.hpp"
#include "api/script_server.hpp"
#include "api/test_support.hpp"

namespace orvella {
namespace {

using test::Answer;
using test::expected_head;
using test::kShortLimits;
using test::ScriptServer;

// A valid empty sync page whose cursor 8 tells a parsed reply apart from a failure.
constexpr const char* kPage = R"({"items":[],"cursor":8,"more":false})";

class ClientTest : public ::testing::Test {
 protected:
  ScriptServer server;
  // Declared after server, so member order makes it built from the already running server's base
  // address.
  Api api = new_api(server.base(), "tok-1", kShortLimits);

  // URL as it appears inside error texts, e.g. /folders becomes base + /api/v1/folders.
  std::string url(const std::string& path) const { return server.base() + "/api/v1" + path; }
};

// 401 and 428 ignore the body, 409 and 403 carry the detail, and any other failing status, here
// 400, 404 and 500, becomes server_error; a non-string detail or non-JSON body gives the fallback
// sentence, and an invalid byte in the detail comes back as the Unicode replacement character.
TEST_F(ClientTest, StatusTable) {
  const struct {
    int status;
    const char* body;
    ApiError error;
    const char* message;
  } cases[] = {
      {401, R"({"detail":"Токен отозван"})", ApiError::login_required(), "Требуется вход"},
      {428, R"({"detail":"code"})", ApiError::code_required(), "Введите код из приложения"},
      {409, R"({"detail":"Версия изменилась"})", ApiError::conflict("Версия изменилась"), "Версия изменилась"},
      {409, R"({"detail":5})", ApiError::conflict("Сервер вернул ошибку"), "Сервер вернул ошибку"},
      {409, "<html><body>Conflict</body></html>", ApiError::conflict("Сервер вернул ошибку"),
       "Сервер вернул ошибку"},
      {409, "{\"detail\":\"a\xff\"}", ApiError::conflict("a\xEF\xBF\xBD"), "a\xEF\xBF\xBD"},
      {403, R"({"detail":""})", ApiError::forbidden(""), ""},
      {404, R"({"detail":"Не найдено"})", ApiError::server_error("Не найдено"), "Не найдено"},
      {500, "", ApiError::server_error("Сервер вернул ошибку"), "Сервер вернул ошибку"},
      {400, R"({"detail":"Плохой запрос"})", ApiError::server_error("Плохой запрос"), "Плохой запрос"},
  };
  for (const auto& c : cases) {
    server.push(Answer::json(c.status, c.body));
    const auto result = get_changes(api, 0);
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.error) << c.status << " " << c.body;
    EXPECT_EQ(api_error_message(result.error()), c.message);
  }
  // Even with an empty body, 428 still maps to code_required and so to need_totp.
  server.push(Answer::json(428, ""));
  EXPECT_EQ(error_text(get_changes(api, 0).error()), "need_totp");
}

TEST_F(ClientTest, SuccessfulRequestIsSentExactly) {
  server.push(Answer::json(200, kPage));
  // A negative cursor goes into the since query unchanged.
  const auto page = get_changes(api, -12);
  ASSERT_TRUE(page) << api_error_message(page.error());
  EXPECT_EQ(page->cursor, 8);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // No content type and length -1 is the head form used for requests without a body.
  EXPECT_EQ(seen[0].head, expected_head("GET", "/api/v1/sync/changes?since=-12", server.host(), "tok-1", "", -1));
}

TEST_F(ClientTest, UnreadableSuccessIsNoConnection) {
  // A 200 whose cursor is written 8.0 fails strict reading, and that is reported as a
  // no_connection decoding error naming the URL, not as a server error.
  server.push(Answer::json(200, R"({"items":[],"cursor":8.0,"more":false})"));
  const auto result = get_changes(api, 0);
  ASSERT_FALSE(result);
  const std::string text = "error decoding response body for url (" + url("/sync/changes?since=0") + ")";
  EXPECT_EQ(result.error(), ApiError::no_connection(text));
  EXPECT_EQ(api_error_message(result.error()), "Нет связи с сервером: " + text);
}

TEST_F(ClientTest, TrailingSlashesAreRemoved) {
  // Three trailing slashes are stripped, so the path is not joined as ///api/v1.
  const Api slashed = new_api(server.base() + "///", "tok-1", kShortLimits);
  EXPECT_EQ(slashed.server, server.base());
  server.push(Answer::json(200, kPage));
  ASSERT_TRUE(get_changes(slashed, 1));
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/sync/changes?since=1");
}

TEST_F(ClientTest, ServerThatNeverAnswers) {
  // No answer at all: with the short limits the call gives up with a sending error instead of
  // hanging.
  server.push(Answer::stall());
  const auto result = get_changes(api, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::no_connection("error sending request for url (" +
                                                    url("/sync/changes?since=0") + ")"));
}

TEST_F(ClientTest, ServerThatClosesWithoutAnswer) {
  server.push(Answer::drop());
  const auto result = get_changes(api, 3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "error sending request for url (" + url("/sync/changes?since=3") + ")");
}

TEST_F(ClientTest, BodyReadWholeThatStallsIsADecodingFailure) {
  // Headers arrive but the body stalls; for a body read whole that shows as a decoding failure,
  // unlike the cut body below.
  server.push(Answer::stall_body(kPage));
  const auto result = get_changes(api, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "error decoding response body for url (" + url("/sync/changes?since=0") + ")");
}

TEST_F(ClientTest, BodyCutShortIsABodyFailure) {
  server.push(Answer::cut(kPage));
  const auto result = get_changes(api, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "request or response body error for url (" + url("/sync/changes?since=0") + ")");
}

TEST_F(ClientTest, FailureBodyThatCannotBeReadStillGivesTheKind) {
  // The status alone fixes the kind; the unreadable body only loses its detail, which falls back
  // to the fixed sentence.
  server.push(Answer{409, R"({"detail":"Занято"})", Answer::Act::CutBody});
  EXPECT_EQ(get_changes(api, 0).error(), ApiError::conflict("Сервер вернул ошибку"));
}

// Bodies read whole stop at the limit, with or without an announced length; a failure body
// past it still gives its kind. Streamed downloads have no such limit.
TEST_F(ClientTest, BodiesReadWholeAreCappedDownloadsAreNot) {
  // An Api without kShortLimits, so the endless answers below must be stopped by WHOLE_BODY_LIMIT.
  const Api patient = new_api(server.base(), "tok-1");
  const std::string filler(1 << 16, ' ');
  const std::string decoding = "error decoding response body for url (" + url("/sync/changes?since=0") + ")";
  const struct {
    Answer answer;
    ApiError error;
  } cases[] = {
      {Answer::endless(200, filler), ApiError::no_connection(decoding)},
      {Answer{200, filler, Answer::Act::Endless, "Content-Length: 1000000000000\r\n"}, ApiError::no_connection(decoding)},
      {Answer::endless(409, filler), ApiError::conflict("Сервер вернул ошибку")},
  };
  // Rows: an endless 200, the same with a Content-Length of 1000000000000 announced, and an
  // endless 409; both 200s become decoding errors, and the 409 keeps its conflict kind with the
  // fallback detail.
  for (const auto& c : cases) {
    server.push(c.answer);
    const auto result = get_changes(patient, 0);
    ASSERT_FALSE(result) << c.answer.status;
    EXPECT_EQ(result.error(), c.error);
  }
  // The cap is 64 MiB, i.e. 67,108,864 bytes.
  static_assert(WHOLE_BODY_LIMIT == 64u << 20);

  // Just below the limit is read.
  std::string large = R"({"items":[],"cursor":8,"more":false})";
  // Pads with spaces, which JSON allows after the object, to exactly WHOLE_BODY_LIMIT bytes; that
  // size must still be read.
  large.resize(WHOLE_BODY_LIMIT, ' ');
  server.push(Answer::json(200, large));
  EXPECT_TRUE(get_changes(patient, 0));

  const test::TempFolder temp;
  // 4096 bytes over the cap; download_to_file streams, so the whole file must still be written.
  const std::string big(WHOLE_BODY_LIMIT + 4096, 'x');
  server.push(Answer::json(200, big));
  ASSERT_TRUE(download_to_file(patient, 5, std::nullopt, temp.path() / "big.bin"));
  EXPECT_EQ(std::filesystem::file_size(temp.path() / "big.bin"), big.size());
}

// A redirect is followed within the server's origin only: another port, another host name or
// another scheme fails before anything is sent there.
TEST_F(ClientTest, RedirectsStayWithinTheOrigin) {
  // A relative redirect to the same server is followed: the first request gets 307, the second the
  // page.
  server.push(Answer::redirect(307, "/api/v1/sync/changes?since=5"));
  server.push(Answer::json(200, kPage));
  const auto followed = get_changes(api, 0);
  ASSERT_TRUE(followed) << api_error_message(followed.error());
  EXPECT_EQ(followed->cursor, 8);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The followed request still carries the token, since it stays on the same origin.
  EXPECT_EQ(seen[1].head, expected_head("GET", "/api/v1/sync/changes?since=5", server.host(), "tok-1", "", -1));

  // A second server that would answer anything; it must never see a request.
  ScriptServer elsewhere([](const test::SeenRequest&) { return Answer::json(200, kPage); });
  // Reads the port from host() past its first ten characters, so the locations below reuse it
  // under another host name or scheme.
  const std::string port = std::to_string(std::stoi(server.host().substr(10)));
  const std::string refused = "error following redirect for url (" + url("/folders") + ")";
  // Four refused targets: the second server's origin, localhost on the same port, https on the
  // same address, and a scheme-relative localhost URL.
  for (const std::string& location : {elsewhere.base() + "/api/v1/folders", "http://localhost:" + port + "/x",
                                      "https://127.0.0.1:" + port + "/x", "//localhost:" + port + "/x"}) {
    for (const int status : {301, 302, 303, 307, 308}) {
      server.push(Answer::redirect(status, location));
      const auto result = create_folder(api, std::nullopt, "Документы");
      ASSERT_FALSE(result) << location << " " << status;
      EXPECT_EQ(result.error(), ApiError::no_connection(refused)) << location << " " << status;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  // The two requests of the followed redirect plus one POST per refused case, 4 locations times 5
  // statuses.
  EXPECT_EQ(server.requests().size(), 2u + 4u * 5u);
}

// Binding port 0 lets the kernel pick a free port; getsockname reads it back, and closing the
// socket leaves nothing listening there.
TEST(ClientConnectTest, RefusedConnection) {
  // A port that was just free: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const auto result = get_changes(new_api(base, "t", kShortLimits), 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            ApiError::no_connection("error sending request for url (" + base + "/api/v1/sync/changes?since=0)"));
}

TEST(ClientConnectTest, ConnectionNotAcceptedInTime) {
  // A listener whose queue is full and that never accepts: new connections are not set up.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // A backlog of 0 plus four non-blocking connects fills the accept queue; the 50 ms sleep lets
  // them settle before the client tries.
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const auto started = std::chrono::steady_clock::now();
  const auto result = get_changes(new_api(base, "t", kShortLimits), 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            ApiError::no_connection("error sending request for url (" + base + "/api/v1/sync/changes?since=0)"));
  // The short limits must make connecting give up within five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (int c : fillers) ::close(c);
  ::close(listener);
}

TEST_F(ClientTest, RequestsThatCannotBeBuilt) {
  // A CR LF in the token must be rejected while the request is built, and the error text must not
  // echo the token.
  const auto bad_token = get_changes(new_api(server.base(), "tok\r\nX-Injected: 1", kShortLimits), 0);
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error().text, "builder error for url (" + url("/sync/changes?since=0") + ")");
  EXPECT_EQ(bad_token.error().text.find("tok"), std::string::npos);

  // A base without a scheme cannot form a URL; the text shows the joined string as is.
  const auto bad_address = get_changes(new_api("disk.example", "t", kShortLimits), 0);
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().text, "builder error for url (disk.example/api/v1/sync/changes?since=0)");
  // Neither failed build reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, ConnectionsAreReusedAcrossRequestsAndThreads) {
  ScriptServer busy([](const test::SeenRequest&) { return Answer::json(200, kPage); });
  const Api shared = new_api(busy.base(), "tok-1", kShortLimits);
  // Each thread uses its own copy of the Api; 40 requests over at most 2 connections shows the
  // copies reuse connections instead of opening one per request.
  const auto run = [copy = shared] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(get_changes(copy, i));
  };
  std::thread a(run);
  std::thread b(run);
  a.join();
  b.join();
  EXPECT_EQ(busy.requests().size(), 40u);
  EXPECT_LE(busy.connections(), 2);
}

}  // namespace
}  // namespace orvella
