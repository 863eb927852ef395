#include "shell/headless/bridge_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <chrono>
#include <future>
#include <memory>

#include "shell/headless/bridge_connections.hpp"
#include "shell/tray_menu.hpp"

namespace orvella::headless {

namespace {

using nlohmann::json;

// A comment frame now and then lets a listener that went away be noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);

void reply_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

bool authorised(const httplib::Request& req, const std::string& expected) {
  const std::string given = req.get_header_value("Authorization");
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A body announced as longer than the limit (or with a length that is no number).
bool announced_too_long(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return text.empty() || error != std::errc() || end != text.data() + text.size() || length > BODY_LIMIT;
}

// Whether a request may go on to its route, judged on its head alone: the token first, then
// the body's announced length and encoding (a compressed body could unpack far past the
// limit). Otherwise `res` holds the refusal, and nothing of the body has been read.
bool admitted(const httplib::Request& req, httplib::Response& res, const std::string& expected) {
  if (!authorised(req, expected)) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer");
    return false;
  }
  if (announced_too_long(req)) {
    res.status = 413;
    return false;
  }
  const std::string encoding = req.get_header_value("Content-Encoding");
  if (!encoding.empty() && encoding != "identity") {
    res.status = 415;
    return false;
  }
  return true;
}

// The request body as a JSON object; a reply of 400 otherwise.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    reply_json(res, {{"ok", false}, {"error", "the body must be a JSON object"}}, 400);
    return std::nullopt;
  }
  return body;
}

void invoke(const Bridge& bridge, const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  const auto cmd = body->find("cmd");
  if (cmd == body->end() || !cmd->is_string()) {
    reply_json(res, {{"ok", false}, {"error", "`cmd` must be a string"}}, 400);
    return;
  }
  const auto args = body->find("args");
  auto answer = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> reply = answer->get_future();
  bridge.runner.submit({cmd->get<std::string>(), args == body->end() ? json::object() : *args, bridge.desktop,
                        [answer](CommandReply r) { answer->set_value(std::move(r)); }});
  const CommandReply result = reply.get();
  if (result) {
    // The reply is JSON text already: it goes in as it is, keys in its writer's order.
    res.set_content(R"({"ok":true,"value":)" + *result + "}", "application/json");
  } else {
    reply_json(res, {{"ok", false}, {"error", result.error()}});
  }
}

void events(const Bridge& bridge, httplib::Response& res) {
  // Subscribed before the reply head goes out, so a listener that has the head gets every
  // event sent after it.
  std::shared_ptr<EventListener> listener = bridge.hub.subscribe();
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [listener](std::size_t, httplib::DataSink& sink) {
    if (auto frame = listener->next(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive))) {
      return sink.write(frame->data(), frame->size());
    }
    static constexpr std::string_view kComment = ":\n\n";
    return sink.write(kComment.data(), kComment.size());
  });
}

void tray(const Bridge& bridge, const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  const auto id = body->find("id");
  if (id == body->end() || !id->is_string()) {
    reply_json(res, {{"ok", false}, {"error", "`id` must be a string"}}, 400);
    return;
  }
  // There is no window to show.
  on_tray_menu(bridge.desktop, bridge.core, id->get<std::string>(), [] {});
  reply_json(res, {{"ok", true}});
}

}  // namespace

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(std::string("no random bytes for the token"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

void install_routes(httplib::Server& server, const Bridge& bridge) {
  const std::string expected = "Bearer " + bridge.token;
  server.set_pre_routing_handler([expected](const httplib::Request& req, httplib::Response& res) {
    return admitted(req, res, expected) ? httplib::Server::HandlerResponse::Unhandled
                                        : httplib::Server::HandlerResponse::Handled;
  });
  // A client that waits for "100 Continue" before its body hears the refusal instead.
  server.set_expect_100_continue_handler([expected](const httplib::Request& req, httplib::Response& res) {
    return admitted(req, res, expected) ? 100 : res.status;
  });
  server.Post("/invoke", [&bridge](const httplib::Request& req, httplib::Response& res) { invoke(bridge, req, res); });
  server.Get("/events", [&bridge](const httplib::Request&, httplib::Response& res) { events(bridge, res); });
  server.Get("/opened", [&bridge](const httplib::Request&, httplib::Response& res) {
    reply_json(res, bridge.desktop.opened());
  });
  server.Post("/tray", [&bridge](const httplib::Request& req, httplib::Response& res) { tray(bridge, req, res); });
}

}  // namespace orvella::headless
