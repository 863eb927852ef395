// How orvella-headless takes its connections: each on a thread of its own and one request per
// connection, the request head bounded in time and size and the body in size, so that slow or
// hostile clients (any local user can reach a loopback port) never hold the threads that answer
// other requests. httplib parses, routes and answers the request. Used by main.cpp.
#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace orvella::headless {

// The largest request body the bridge takes (commands' arguments are small JSON texts).
inline constexpr std::size_t BODY_LIMIT = std::size_t{1} << 20;

struct ConnectionLimits {
  std::chrono::milliseconds head_deadline{std::chrono::seconds(5)};  // from accept to the head's end
  std::size_t head_bytes = std::size_t{64} << 10;                    // request line and headers
  std::size_t body_bytes = BODY_LIMIT;                               // what follows the head
  std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};  // each read of the body
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)}; // each write of the reply
};

// httplib's routing and replies behind the bridge's own connection handling.
class BridgeHttpServer final : public httplib::Server {
 public:
  explicit BridgeHttpServer(ConnectionLimits limits = {}) : limits_(limits) {}

  // Takes connections on the socket bound with bind_to_port or bind_to_any_port until the
  // process ends, serving each on a thread of its own.
  void serve_connections();

 private:
  void serve(int fd);

  const ConnectionLimits limits_;
};

}  // namespace orvella::headless
