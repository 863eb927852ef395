/*
 * Implements HttpServer. An acceptor thread polls the loopback listener and a wake pipe, and
 * starts one thread per accepted socket to run serve. serve reads each request through a Reader,
 * parses the head and body, calls the handler and writes the reply, following the reply's action,
 * cut and hold. The connection list, the stopping flag and the release counter are guarded by
 * mutex_. stop_cv_ wakes hanging replies, held replies and wait_unless_stopped. stop sets the
 * flag, shuts down the sockets, wakes the pipe, joins the acceptor and then joins each connection
 * thread.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvella::devserver {
namespace {

// Caps a request head, a chunk-size line and a trailer line. The cap is checked only after each
// read, so the buffer can pass it by up to one read before the connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a '%' followed by two hex digits is decoded; a lone or malformed '%' is kept as it is. For
// example, "a%2Fb+c" becomes "a/b c" when plus_is_space is true, and "a/b+c" for paths, which pass
// false.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Any status not listed still gets a reason phrase, the generic "Status", so the status line is
// always well formed.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 428: return "Precondition Required";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE. A zero or failed send returns false, and callers then drop the connection.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Buffered reader over one connection's socket.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // Fills the buffer until it holds `delim`; returns the text before it and consumes both.
  std::optional<std::string> until(std::string_view delim, std::size_t limit) {
    // The buffer is searched before any read, so bytes of a pipelined next request left over from
    // the previous call are used first.
    for (;;) {
      auto pos = buf_.find(delim);
      if (pos != std::string::npos) {
        std::string out = buf_.substr(0, pos);
        buf_.erase(0, pos + delim.size());
        return out;
      }
      if (buf_.size() > limit || !fill()) return std::nullopt;
    }
  }

  // Appends to out rather than replacing it; the chunked reader relies on this to join all chunks
  // into req.body. Returns false if the peer closes before n bytes arrive.
  bool exactly(std::size_t n, std::string& out) {
    while (buf_.size() < n) {
      if (!fill()) return false;
    }
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

 private:
  // One recv of up to 64 KiB per call. End of stream or an error returns false, and EINTR is
  // retried.
  bool fill() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buf_;
};

// The request line is split at its first and last space, so the version is ignored. For example,
// "GET /a%20b?x=1&y HTTP/1.1" gives method GET, path "/a b" and query {x:"1", y:""}. A repeated
// query key or header keeps its last value.
bool parse_head(const std::string& head, HttpRequest& req) {
  auto line_end = head.find("\r\n");
  std::string_view first(head.data(), line_end == std::string::npos ? head.size() : line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.rfind(' ');
  // With one space or none, there is no separate target, so the request is rejected and the
  // connection closed.
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(first.substr(0, sp1));
  std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  req.path = percent_decode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      auto eq = pair.find('=');
      req.query[percent_decode(pair.substr(0, eq), true)] =
          eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  // Header lines without a colon are skipped. Names are lower-cased and values trimmed, which is
  // why lookups below use lower-case names.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      req.headers[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    pos = end + 2;
  }
  return true;
}

// Sends 100 Continue before reading, so clients that wait for it do send their body. A chunked
// Transfer-Encoding takes precedence over Content-Length.
bool read_body(Reader& reader, int fd, HttpRequest& req) {
  auto expect = req.headers.find("expect");
  if (expect != req.headers.end() && lower(expect->second) == "100-continue") {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!send_all(fd, kContinue.data(), kContinue.size())) return false;
  }
  auto te = req.headers.find("transfer-encoding");
  if (te != req.headers.end() && lower(te->second).find("chunked") != std::string::npos) {
    for (;;) {
      auto size_line = reader.until("\r\n", kMaxHead);
      if (!size_line) return false;
      std::size_t size = 0;
      // Parsing stops at the first non-hex character, so chunk extensions are ignored: "1a;x"
      // gives 26. A line that starts with no hex digit gives 0 and is taken as the last chunk.
      for (char c : *size_line) {
        int v = hex_value(c);
        if (v < 0) break;
        size = size * 16 + static_cast<std::size_t>(v);
      }
      if (size == 0) {
        // Trailers end with an empty line.
        for (;;) {
          auto trailer = reader.until("\r\n", kMaxHead);
          if (!trailer) return false;
          if (trailer->empty()) return true;
        }
      }
      if (!reader.exactly(size, req.body)) return false;
      std::string crlf;
      // The CRLF after each chunk's data is consumed and discarded unchecked.
      if (!reader.exactly(2, crlf)) return false;
    }
  }
  // Without a length header the body stays empty. The value must be digits only, so anything else
  // drops the connection.
  auto cl = req.headers.find("content-length");
  if (cl == req.headers.end()) return true;
  std::size_t length = 0;
  for (char c : cl->second) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return reader.exactly(length, req.body);
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { stop(); }

// Binds loopback only. With port 0 the kernel picks a port, and getsockname stores the chosen one
// in port_. On failure the listener is closed and reset, and no thread is started, so stop returns
// at once.
std::expected<void, std::string> HttpServer::start(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0) {
    std::string err = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return std::unexpected("bind 127.0.0.1:" + std::to_string(port) + ": " + err);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

// Returns at once if the server never started or was already stopped. Sockets are shut down under
// the lock so blocked recv calls return. The notify wakes Hang and held replies, and the pipe byte
// wakes poll. The acceptor is joined before the list is taken, so no connection can be added after
// the swap.
void HttpServer::stop() {
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& conn : connections_) ::shutdown(conn->fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  char byte = 0;
  [[maybe_unused]] auto w = ::write(wake_fds_[1], &byte, 1);
  acceptor_.join();
  // No new connections now; join the rest without holding the lock while they finish.
  std::list<std::unique_ptr<Connection>> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(connections_);
  }
  for (auto& conn : rest) {
    conn->thread.join();
    ::close(conn->fd);
  }
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
}

// Returns true when the whole time passed. The predicate is checked first, so it returns false at
// once if a stop has already begun.
bool HttpServer::wait_unless_stopped(std::chrono::milliseconds ms) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, ms, [this] { return stopping_; });
}

// A counter rather than a flag. Each held reply waits for the counter to differ from the value it
// captured: it captures 3, a release makes 4, and it proceeds.
void HttpServer::release_held() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  stop_cv_.notify_all();
}

// Done connections are moved out under the lock, then joined and closed outside it. Their threads
// set done as their last step, so each join returns quickly.
void HttpServer::reap_finished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& conn : finished) {
    conn->thread.join();
    ::close(conn->fd);
  }
}

// The one-second poll timeout lets finished connections be reaped even when no request arrives.
// Any event on the wake pipe, or a poll error other than EINTR, ends the loop.
void HttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    reap_finished();
    // n <= 0 covers both a timeout and EINTR.
    if (n <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    accepted_.fetch_add(1);
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    // The reference is taken before the unique_ptr moves into the list. The Connection stays on
    // the heap, so the address the thread captures stays valid until it is reaped.
    Connection& ref = *conn;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(std::move(conn));
    // The thread object is assigned while the lock is held, so stop cannot swap the list and join
    // this connection before its thread exists.
    ref.thread = std::thread([this, &ref] {
      serve(ref);
      // Let the peer see the end at once; the descriptor is closed when the thread is reaped.
      ::shutdown(ref.fd, SHUT_RDWR);
      // done is set only after serve returns and the socket is shut down. The reaper then joins
      // the thread and closes the descriptor.
      ref.done.store(true);
    });
  }
}

// Serves requests on one connection in a keep-alive loop. It returns, ending the connection, on a
// read or parse failure, a Close action, a Hang, a failed send, a cut reply or a "Connection:
// close" request.
void HttpServer::serve(Connection& conn) {
  Reader reader(conn.fd);
  for (;;) {
    auto head = reader.until("\r\n\r\n", kMaxHead);
    if (!head) return;
    HttpRequest req;
    if (!parse_head(*head, req) || !read_body(reader, conn.fd, req)) return;
    HttpReply reply = handler_(req);
    if (reply.action == ReplyAction::Close) return;
    // A hanging request gets no bytes at all and is released only by stop.
    if (reply.action == ReplyAction::Hang) {
      std::unique_lock lock(mutex_);
      stop_cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    bool close_after = false;
    auto connection = req.headers.find("connection");
    if (connection != req.headers.end() && lower(connection->second) == "close") close_after = true;
    const std::string& body = *reply.body;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
    // Content-Length always states the full body size, even for HEAD or a cut reply. With a
    // 1000-byte body and cut_after 100, the header says 1000, 100 bytes are sent and the
    // connection closes, so the client sees a short body.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    std::size_t send_size = req.method == "HEAD" ? 0 : body.size();
    if (reply.cut_after) send_size = std::min<std::uint64_t>(send_size, *reply.cut_after);
    // A held reply sends its first bytes now and the rest once released.
    std::size_t first = send_size;
    std::uint64_t releases = 0;
    // The release count is captured before the first bytes are sent, so a release_held that
    // arrives during that send still lets this reply finish.
    if (reply.hold_after) {
      first = std::min<std::uint64_t>(send_size, *reply.hold_after);
      std::lock_guard lock(mutex_);
      releases = releases_;
    }
    // Small bodies go with the head in one write; large ones straight from the shared buffer.
    if (first <= 64 * 1024) {
      out.append(body, 0, first);
      if (!send_all(conn.fd, out.data(), out.size())) return;
    } else if (!send_all(conn.fd, out.data(), out.size()) || !send_all(conn.fd, body.data(), first)) {
      return;
    }
    if (reply.hold_after) {
      {
        std::unique_lock lock(mutex_);
        // A stop returns without sending the rest of the body.
        stop_cv_.wait(lock, [&] { return stopping_ || releases_ != releases; });
        if (stopping_) return;
      }
      if (!send_all(conn.fd, body.data() + first, send_size - first)) return;
    }
    if (reply.cut_after || close_after) return;
  }
}

}  // namespace orvella::devserver
