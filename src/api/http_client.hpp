// The blocking HTTP client every server call goes through: fixed settings (user agent,
// Accept, time limits), one pool of connections per client shared by all threads, and the
// failure texts a request can end with. Used by api.hpp and the device login.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/api_error.hpp"

namespace orvella {

inline constexpr int REQUEST_TIMEOUT_SECS = 600;
inline constexpr int CONNECT_TIMEOUT_SECS = 15;
inline constexpr std::string_view USER_AGENT = "Orvella desktop/0.4.1";
// The largest body read whole (JSON records, failure texts): far above the largest real change
// page, and a bound on the memory one reply can take. Streamed bodies have no such limit.
inline constexpr std::size_t WHOLE_BODY_LIMIT = std::size_t{64} << 20;

// The limits of a client. `request` bounds three things: request start to reply head, a body
// read whole (from its first byte on), and each single read of a streamed body. A body read
// whole that would pass `whole_body` bytes fails as not decodable.
struct HttpLimits {
  std::chrono::milliseconds request{std::chrono::seconds(REQUEST_TIMEOUT_SECS)};
  std::chrono::milliseconds connect{std::chrono::seconds(CONNECT_TIMEOUT_SECS)};
  std::size_t whole_body = WHOLE_BODY_LIMIT;
};

// Failure texts of the client; each is followed by " for url ({url})".
namespace http_failure {
inline constexpr std::string_view kSending = "error sending request";
inline constexpr std::string_view kBuilder = "builder error";
inline constexpr std::string_view kRedirect = "error following redirect";
inline constexpr std::string_view kBody = "request or response body error";
inline constexpr std::string_view kDecoding = "error decoding response body";
}  // namespace http_failure

std::string failure_for_url(std::string_view what, std::string_view url);

class HttpClient;

// A client with the program's settings. Copies of the pointer share its connections.
// Should libcurl fail to initialise at all, the program stops with "HTTP-клиент: ...".
std::shared_ptr<HttpClient> build_http_client(HttpLimits limits = {});

// Receives the body of a 2xx reply while it streams in; never sees a failure body.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once when a 2xx reply head has arrived, before any body byte (also for an
  // empty body). Returning false stops the transfer.
  virtual bool begin() { return true; }
  // The next piece of the body (at most 8,192 bytes). Returning false stops the transfer.
  virtual bool write(std::string_view bytes) = 0;
};

// A sink for replies that are not read: their bytes are dropped as they come.
class DiscardBody final : public BodySink {
 public:
  bool write(std::string_view) override { return true; }
};

// What came back from a request whose head arrived. `body` is the whole body unless a sink
// took it; `body_error` is the failure text when the body was not read in full.
struct RawReply {
  long status = 0;
  std::string url;
  std::string body;
  std::optional<std::string> body_error;
};

// A request that was not sent or got no reply head is NoConnection.
using SendResult = std::expected<RawReply, ApiError>;

class Request {
 public:
  Request(std::shared_ptr<HttpClient> client, std::string method, std::string url);

  // "Authorization: Bearer {token}"; the value never reaches a log or an error text.
  Request& bearer(std::string token);
  // Compact JSON, object keys in ascending byte order, "Content-Type: application/json".
  Request& json(const nlohmann::json& body);
  // Raw bytes without a content type. The bytes are not copied: they must outlive send().
  Request& bytes(std::string_view raw);

  // Sends and waits for the reply. With a sink, a 2xx body streams into it (each read
  // bounded by the limit); otherwise, and for every failure status, the body is read whole.
  // Redirects are followed only within the request's origin (scheme, host and port); any
  // other fails with "error following redirect" before it is followed.
  SendResult send(BodySink* sink = nullptr) const;

  const std::string& url() const { return url_; }

 private:
  std::shared_ptr<HttpClient> client_;
  std::string method_;
  std::string url_;
  std::optional<std::string> token_;
  std::string json_body_;
  std::string_view raw_body_;
  enum class Body { None, Json, Raw } body_kind_ = Body::None;
};

}  // namespace orvella
