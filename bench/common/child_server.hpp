// The loopback server of the API tests (tests/api/script_server.hpp) run in a child process,
// for the benchmarks whose memory figures must not count the server's buffers. The upload and
// the update package benchmarks use it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "api/script_server.hpp"

namespace orvella::bench {

class ChildServer {
 public:
  // Starts the server with `handler` in a child process: whatever the handler makes is made
  // there.
  ChildServer(test::ScriptServer::Handler handler, bool keep_bodies) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      test::ScriptServer server(std::move(handler), keep_bodies);
      const int port = std::stoi(server.host().substr(server.host().find(':') + 1));
      if (::write(fds[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      ::pause();
      std::_Exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port_, sizeof port_) != sizeof port_) std::exit(1);
    ::close(fds[0]);
  }
  ~ChildServer() {
    ::kill(child_, SIGTERM);
    ::waitpid(child_, nullptr, 0);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

}  // namespace orvella::bench
