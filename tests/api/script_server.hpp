// A small HTTP/1.1 server on a loopback port for the API tests and benchmark: it records
// every request to the byte and answers each as its handler (or a script of answers) says,
// including answers no real server should give: none at all, a closed connection, a cut body.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvella::test {

struct SeenRequest {
  std::string head;  // request line and headers, up to and including the blank line
  std::string method;
  std::string target;
  std::string body;  // empty when the server drops bodies
  std::size_t body_size = 0;
};

struct Answer {
  enum class Act { Reply, Stall, Drop, CutBody, StallBody, Endless, Drip };
  int status = 200;
  std::string body;
  Act act = Act::Reply;
  std::string headers{};  // extra head lines, each ending in "\r\n"

  static Answer json(int status, std::string body) { return {status, std::move(body), Act::Reply}; }
  static Answer stall() { return {0, {}, Act::Stall}; }
  static Answer drop() { return {0, {}, Act::Drop}; }
  // Announces the whole body, sends its first half and closes the connection.
  static Answer cut(std::string body) { return {200, std::move(body), Act::CutBody}; }
  // Announces the whole body, sends its first half and then sends nothing more.
  static Answer stall_body(std::string body) { return {200, std::move(body), Act::StallBody}; }
  // A body without a length that never ends: `body` again and again until the client leaves.
  static Answer endless(int status, std::string body) { return {status, std::move(body), Act::Endless}; }
  // Announces the whole body and sends it one byte every 100 ms, until it is sent or the client
  // leaves.
  static Answer drip(std::string body) { return {200, std::move(body), Act::Drip}; }
  // A redirect to `location` with a small page as its body.
  static Answer redirect(int status, const std::string& location) {
    return {status, "<html>moved</html>", Act::Reply, "Location: " + location + "\r\n"};
  }
};

class ScriptServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;

  // Without a handler the server answers from the script, in order (599 once it runs out).
  explicit ScriptServer(Handler handler = {}, bool keep_bodies = true);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  void push(Answer answer);
  std::string base() const;  // "http://127.0.0.1:{port}"
  std::string host() const;  // "127.0.0.1:{port}"
  int port() const { return port_; }
  std::vector<SeenRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  Answer next_answer(const SeenRequest& request);

  Handler handler_;
  bool keep_bodies_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<SeenRequest> seen_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The head libcurl sends for one of our requests, in its header order.
std::string expected_head(const std::string& method, const std::string& target, const std::string& host,
                          const std::string& token, const std::string& content_type, long content_length);

}  // namespace orvella::test
