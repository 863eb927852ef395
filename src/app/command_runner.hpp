// CommandRunner: the command thread. The front ends hand it every call of the page; it runs
// the calls one at a time, in the order received, through dispatch_command, and answers a
// name it does not know with the shell's "not found" rejection.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/core.hpp"
#include "app/dispatcher.hpp"

namespace orvella {

class CommandRunner {
 public:
  explicit CommandRunner(Core core);
  // Finishes the call in progress; calls still queued are dropped unanswered.
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Queues the call; it is answered on the command thread.
  void submit(CommandCall call);

 private:
  void run(std::stop_token stop);

  Core core_;
  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<CommandCall> calls_;
  std::jthread thread_;  // last: started once the rest exists, stopped first
};

}  // namespace orvella
