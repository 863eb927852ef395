#include "shell/headless/bridge_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <future>
#include <memory>

#include "platform/json_text.hpp"
#include "shell/headless/bridge_connections.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/page/page_files.hpp"
#include "shell/answer_envelope.hpp"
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

bool same_secret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Requests that need no Authorization header: the page's files (the same for everyone), and
// the event stream with the token in its address (a browser's EventSource sends no headers).
bool open_request(const Bridge& bridge, const httplib::Request& req) {
  if (bridge.page_origin && req.method == "GET" && page::find_page_file(req.path) != nullptr) return true;
  return req.path == "/events" && req.has_param("token") && same_secret(req.get_param_value("token"), bridge.token);
}

// A body announced as longer than the limit (or with a length that is no number).
bool announced_too_long(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return text.empty() || error != std::errc() || end != text.data() + text.size() || length > BODY_LIMIT;
}

// Whether a request may go on to its route, judged on its head alone: the token first (or an
// open request), then the body's announced length and encoding (a compressed body could unpack
// far past the limit). Otherwise `res` holds the refusal, and nothing of the body has been read.
bool admitted(const Bridge& bridge, const httplib::Request& req, httplib::Response& res,
              const std::string& expected) {
  if (!same_secret(req.get_header_value("Authorization"), expected) && !open_request(bridge, req)) {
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

// The request body as a JSON object within the nesting bound; a reply of 400 otherwise.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  std::optional<json> body = parse_json(req.body);
  if (!body || !body->is_object()) {
    static const std::string kRefusal =
        "the body must be a JSON object nested at most " + std::to_string(kJsonMaxDepth) + " levels deep";
    reply_json(res, {{"ok", false}, {"error", kRefusal}}, 400);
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
  if (cmd->get<std::string>() == page::kPickCommand) {
    reply_json(res, {{"ok", true}, {"value", bridge.desktop.next_pick()}});
    return;
  }
  auto answer = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> reply = answer->get_future();
  bridge.runner.submit({cmd->get<std::string>(), args == body->end() ? json::object() : *args, bridge.desktop,
                        [answer](CommandReply r) { answer->set_value(std::move(r)); }});
  res.set_content(answer_envelope(reply.get()), "application/json");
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

// POST /picker {"result": a path, a list of paths, or null}: the picker's next answer.
void queue_pick(const Bridge& bridge, const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  const auto result = body->find("result");
  const auto is_path_list = [](const json& v) {
    return v.is_array() && std::ranges::all_of(v, [](const json& e) { return e.is_string(); });
  };
  if (result == body->end() || !(result->is_null() || result->is_string() || is_path_list(*result))) {
    reply_json(res, {{"ok", false}, {"error", "`result` must be a path, a list of paths or null"}}, 400);
    return;
  }
  bridge.desktop.queue_pick(*result);
  reply_json(res, {{"ok", true}});
}

// A page file, as Brotli bytes when the client takes them, else decompressed; the entry
// document carries the page's policy.
void serve_page(const Bridge& bridge, const httplib::Request& req, httplib::Response& res) {
  const page::PageFile* file = page::find_page_file(req.path);
  if (file == nullptr) {
    res.status = 404;
    return;
  }
  if (file->path == "/index.html") {
    res.set_header("Content-Security-Policy", page::content_security_policy(*bridge.page_origin));
  }
  res.set_header("Cache-Control", "no-cache");
  const std::string type(file->content_type);
  if (page::accepts_brotli(req.get_header_value("Accept-Encoding"))) {
    // Through a provider, so that the server does not compress the bytes a second time.
    res.set_header("Content-Encoding", "br");
    res.set_content_provider(file->brotli.size(), type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      return sink.write(reinterpret_cast<const char*>(file->brotli.data()) + offset, length);
    });
    return;
  }
  auto bytes = page::decompress(*file);
  if (!bytes) {
    res.status = 500;
    return;
  }
  res.set_content(std::move(*bytes), type);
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
  server.set_pre_routing_handler([&bridge, expected](const httplib::Request& req, httplib::Response& res) {
    return admitted(bridge, req, res, expected) ? httplib::Server::HandlerResponse::Unhandled
                                                : httplib::Server::HandlerResponse::Handled;
  });
  // A client that waits for "100 Continue" before its body hears the refusal instead.
  server.set_expect_100_continue_handler([&bridge, expected](const httplib::Request& req, httplib::Response& res) {
    return admitted(bridge, req, res, expected) ? 100 : res.status;
  });
  server.Post("/invoke", [&bridge](const httplib::Request& req, httplib::Response& res) { invoke(bridge, req, res); });
  server.Get("/events", [&bridge](const httplib::Request&, httplib::Response& res) { events(bridge, res); });
  server.Get("/opened", [&bridge](const httplib::Request&, httplib::Response& res) {
    reply_json(res, bridge.desktop.opened());
  });
  server.Post("/tray", [&bridge](const httplib::Request& req, httplib::Response& res) { tray(bridge, req, res); });
  server.Post("/picker", [&bridge](const httplib::Request& req, httplib::Response& res) { queue_pick(bridge, req, res); });
  if (bridge.page_origin) {
    server.Get(R"(/|/index\.html|/assets/[^/]+)",
               [&bridge](const httplib::Request& req, httplib::Response& res) { serve_page(bridge, req, res); });
  }
}

}  // namespace orvella::headless
