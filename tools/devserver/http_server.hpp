// A small HTTP/1.1 server over plain sockets for the reference disk server: loopback only,
// keep-alive, one thread per connection. The handler decides per request whether to answer,
// close the connection silently, hang until stop, or cut the body short (used for faults).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvella::devserver {

struct HttpRequest {
  std::string method;
  std::string path;                           // percent-decoded, without the query
  std::map<std::string, std::string> query;   // percent-decoded
  std::map<std::string, std::string> headers; // names in lower case
  std::string body;
};

enum class ReplyAction { Answer, Close, Hang };

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  ReplyAction action = ReplyAction::Answer;
  std::optional<std::uint64_t> cut_after;  // send only this many body bytes, then close
  // Send this many body bytes, then the rest only once release_held() is called after they
  // were taken in hand (a stop closes the connection instead).
  std::optional<std::uint64_t> hold_after;
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and starts accepting.
  std::expected<void, std::string> start(std::uint16_t port);
  // Closes the listener and every connection, wakes hanging requests and joins all threads.
  void stop();
  std::uint16_t port() const { return port_; }
  std::int64_t connections_accepted() const { return accepted_.load(); }
  // Sleeps for the given time or until stop(); false when the server is stopping.
  bool wait_unless_stopped(std::chrono::milliseconds ms);
  // Lets every held reply (HttpReply::hold_after) send the rest of its body.
  void release_held();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(Connection& conn);
  void reap_finished();

  Handler handler_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::int64_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::uint64_t releases_ = 0;  // calls of release_held() so far; guarded by mutex_
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace orvella::devserver
