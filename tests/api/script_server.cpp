#include "api/script_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace orvella::test {

namespace {

// Loops over partial sends until the view is used up, and returns false as soon as a send fails or
// writes nothing.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes writing to a departed peer fail with an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lowers a copy of the head so the header name matches in any case. A head without Content-Length
// yields 0, so that request is read as having no body.
std::size_t content_length(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // The 17 characters skipped are the leading CRLF and "content-length:". For "\r\nContent-Length:
  // 12", stoul skips the space and returns 12.
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

ScriptServer::ScriptServer(Handler handler, bool keep_bodies)
    : handler_(std::move(handler)), keep_bodies_(keep_bodies) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The struct is zero-initialised, so sin_port is 0 and bind picks a free port, which getsockname
  // reads back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptServer::~ScriptServer() {
  // Shutting the listening socket makes a blocked accept4 fail, and because stopping_ is already
  // set, accept_loop then returns.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before open_fds_ and threads_ are walked, because accept_loop appends to both; after
  // the join no new connection can appear.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Uses shutdown, not close, because each serve thread still owns its descriptor. Its blocked
    // recv or send then fails, so it leaves its loop.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding mutex_, since every serve thread takes mutex_ on its way out.
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
}

void ScriptServer::push(Answer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

std::string ScriptServer::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string ScriptServer::base() const { return "http://" + host(); }

std::vector<SeenRequest> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void ScriptServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    // The fd is registered and its thread started under one lock, so serve's removal at its end
    // always finds the fd.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

Answer ScriptServer::next_answer(const SeenRequest& request) {
  // A handler replaces the script entirely and is called without the lock, possibly from several
  // connection threads at once.
  if (handler_) return handler_(request);
  std::lock_guard lock(mutex_);
  if (script_.empty()) return Answer::json(599, "unexpected request");
  Answer answer = std::move(script_.front());
  script_.pop_front();
  return answer;
}

void ScriptServer::serve(int fd) {
  std::string pending;
  std::vector<char> chunk(1 << 16);
  const auto fill = [&]() {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) return false;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  };
  bool open = true;
  while (open) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    SeenRequest request;
    request.head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    // For "POST /x HTTP/1.1", sp1 is 4 and sp2 is 7, so the method is "POST" and the target is
    // substr(5, 2), which gives "/x".
    const auto sp1 = request.head.find(' ');
    const auto sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t remaining = content_length(request.head);
    request.body_size = remaining;
    // Consumes exactly Content-Length bytes, calling recv only when pending is empty. With
    // keep_bodies_ false the bytes are discarded, but body_size still holds the length.
    while (remaining > 0) {
      if (pending.empty() && !fill()) {
        open = false;
        break;
      }
      const std::size_t take = std::min(remaining, pending.size());
      if (keep_bodies_) request.body.append(pending, 0, take);
      pending.erase(0, take);
      remaining -= take;
    }
    if (!open) break;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is chosen, so requests() lists it even when the answer stalls
      // or drops the connection.
      seen_.push_back(request);
    }
    const Answer answer = next_answer(request);
    const auto head = [&](std::size_t length) {
      return "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n" + answer.headers +
             "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    switch (answer.act) {
      case Answer::Act::Stall:
        continue;  // read on; the client gives up and closes
      case Answer::Act::Drop:
        open = false;
        break;
      case Answer::Act::CutBody:
        // Announces the full length but sends half: a 10-byte body sends 5 bytes, then the
        // connection closes.
        send_all(fd, head(answer.body.size()) + answer.body.substr(0, answer.body.size() / 2));
        open = false;
        break;
      case Answer::Act::StallBody:
        send_all(fd, head(answer.body.size()) + answer.body.substr(0, answer.body.size() / 2));
        continue;
      case Answer::Act::Reply:
        open = send_all(fd, head(answer.body.size()) + answer.body);
        break;
      case Answer::Act::Endless:
        // Without a Content-Length the body ends only when the connection does. The body is
        // repeated until a send fails or stopping_ is set.
        open = send_all(fd, "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n" + answer.headers +
                                "Connection: close\r\n\r\n");
        while (open && !stopping_) open = send_all(fd, answer.body);
        open = false;
        break;
      case Answer::Act::Drip:
        open = send_all(fd, head(answer.body.size()));
        // Sends one byte every 100 ms and stops early on a failed send or on stopping_. A fully
        // sent body leaves the connection open.
        for (std::size_t i = 0; open && i < answer.body.size() && !stopping_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          open = send_all(fd, std::string_view(answer.body).substr(i, 1));
        }
        break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  // Removal and close happen under the lock the destructor holds while shutting fds, so it never
  // shuts a descriptor number that was already closed and reused.
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

std::string expected_head(const std::string& method, const std::string& target, const std::string& host,
                          const std::string& token, const std::string& content_type, long content_length) {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: Orvella desktop/0.4.1\r\nAccept: */*\r\n";
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
  // A negative length omits the header, as the DELETE checks pass -1, while 0 still writes
  // "Content-Length: 0".
  if (content_length >= 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  return head + "\r\n";
}

}  // namespace orvella::test
