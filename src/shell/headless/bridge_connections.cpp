#include "shell/headless/bridge_connections.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace orvella::headless {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After the reply, what the client still sends (a body that was refused unread) is read and
// dropped for a moment, so that closing does not reset the connection before the client has
// read the reply.
constexpr milliseconds kLinger{500};
constexpr std::size_t kLingerBytes = std::size_t{1} << 20;

// An accepted connection, closed when it goes.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits at most `limit` for the socket to be ready for `events`.
bool wait_for(int fd, short events, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  if (got != 0 || addr.sin_family != AF_INET) return;
  std::array<char, INET_ADDRSTRLEN> text{};
  if (::inet_ntop(AF_INET, &addr.sin_addr, text.data(), text.size()) != nullptr) ip = text.data();
  port = ntohs(addr.sin_port);
}

// The socket as httplib reads and writes it, within the limits: the head must end within the
// deadline and the byte limit, the body may not pass its limit, each body read and each write
// waits a bounded time. The head is handed out up to its last byte exactly, so whatever follows
// counts as body.
class LimitedStream final : public httplib::Stream {
 public:
  LimitedStream(int fd, const ConnectionLimits& limits)
      : fd_(fd), limits_(limits), head_deadline_(Clock::now() + limits.head_deadline) {}

  bool is_readable() const override { return begin_ < end_ || wait_for(fd_, POLLIN, read_limit()); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, limits_.write_timeout); }

  ssize_t read(char* out, size_t size) override {
    if (begin_ == end_ && !fill()) return -1;
    std::size_t count = std::min(size, end_ - begin_);
    if (!head_done_) {
      count = head_part(count);
      if (head_bytes_ > limits_.head_bytes) return -1;
    } else {
      count = std::min(count, limits_.body_bytes - body_bytes_);
      if (count == 0) return -1;
      body_bytes_ += count;
    }
    std::memcpy(out, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // How long the next read may wait: until the head's deadline, then a body read's limit.
  milliseconds read_limit() const {
    if (head_done_) return limits_.read_timeout;
    return std::chrono::duration_cast<milliseconds>(head_deadline_ - Clock::now());
  }

  bool fill() {
    if (!wait_for(fd_, POLLIN, read_limit())) return false;
    ssize_t got;
    do {
      got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  // How many of the next `count` buffered bytes belong to the head; notes its end.
  std::size_t head_part(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      last_four_ = (last_four_ << 8) | static_cast<unsigned char>(buffer_[begin_ + i]);
      ++head_bytes_;
      if (last_four_ == kHeadEnd) {
        head_done_ = true;
        return i + 1;
      }
    }
    return count;
  }

  static constexpr std::uint32_t kHeadEnd = 0x0D0A0D0A;  // "\r\n\r\n"

  const int fd_;
  const ConnectionLimits& limits_;
  const Clock::time_point head_deadline_;
  bool head_done_ = false;
  std::uint32_t last_four_ = 0;
  std::size_t head_bytes_ = 0;
  std::size_t body_bytes_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Ends the sending side, then drops what the client still sends for a moment (see kLinger).
void linger(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + kLinger;
  std::array<char, 16384> scratch{};
  std::size_t dropped = 0;
  while (dropped < kLingerBytes) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (!wait_for(fd, POLLIN, left)) return;
    const ssize_t got = ::recv(fd, scratch.data(), scratch.size(), 0);
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace

void BridgeHttpServer::serve_connections() {
  for (;;) {
    const int fd = ::accept4(svr_sock_.load(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: let the open connections end first.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(milliseconds(50));
      continue;
    }
    try {
      std::thread([this, fd] { serve(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to serve it
    }
  }
}

void BridgeHttpServer::serve(int fd) {
  const Connection connection(fd);
  LimitedStream stream(fd, limits_);
  bool closed = false;
  process_request(stream, /*close_connection=*/true, closed, nullptr);
  linger(fd);
}

}  // namespace orvella::headless
