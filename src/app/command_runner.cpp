/*
 * One jthread takes calls from a mutex-guarded deque in order. submit appends a call and notifies
 * the thread. Each call is dispatched with the lock released, so submit can keep queueing while it
 * runs.
 */
#include "app/command_runner.hpp"

namespace orvella {

CommandRunner::CommandRunner(Core core)
    : core_(std::move(core)), thread_([this](std::stop_token stop) { run(stop); }) {}

CommandRunner::~CommandRunner() {
  thread_.request_stop();
  thread_.join();
}

void CommandRunner::submit(CommandCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  queued_.notify_one();
}

void CommandRunner::run(std::stop_token stop) {
  for (;;) {
    std::unique_lock lock(mutex_);
    // The wait also ends on the destructor's stop request; a false result ends the thread.
    if (!queued_.wait(lock, stop, [&] { return !calls_.empty(); })) return;
    CommandCall call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    if (!dispatch_command(core_, call)) call.respond(std::unexpected(command_not_found(call.name)));
  }
}

}  // namespace orvella
