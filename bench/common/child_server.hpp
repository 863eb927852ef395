// A loopback server run in a child process, for the benchmarks whose figures must not count
// what the server holds or does. The child ends with this object and, whichever way the
// benchmark ends (a failure's exit, a crash, a kill), with the benchmark: it never lives on
// holding the benchmark's output open. end_with_parent gives a benchmark's other children the
// same end.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace orvella::bench {

// Makes the calling process, just forked from `parent`, end as soon as `parent` ends.
inline void end_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) std::_Exit(1);
}

class ChildServer {
 public:
  // Given the port the server listens on; does not return.
  using Ready = std::function<void(int port)>;

  // Runs `serve` in a child process: it starts a server there and calls `ready` once it
  // listens; it returns only when the server cannot start, and then so does the benchmark.
  explicit ChildServer(const std::function<void(const Ready&)>& serve) {
    int fds[2];
    if (::pipe(fds) != 0) fail();
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ < 0) fail();
    if (child_ == 0) {
      end_with_parent(parent);
      ::close(fds[0]);
      serve([&](int port) {
        if (::write(fds[1], &port, sizeof port) != sizeof port) std::_Exit(1);
        ::close(fds[1]);
        for (;;) ::pause();
      });
      std::_Exit(1);
    }
    ::close(fds[1]);
    const bool started = ::read(fds[0], &port_, sizeof port_) == sizeof port_;
    ::close(fds[0]);
    if (!started) fail();
  }
  ~ChildServer() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  [[noreturn]] static void fail() {
    std::fprintf(stderr, "the server did not start\n");
    std::exit(1);
  }

  pid_t child_ = -1;
  int port_ = 0;
};

}  // namespace orvella::bench
