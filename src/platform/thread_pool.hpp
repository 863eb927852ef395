// ThreadPool: the program's small pool of worker threads for work that must not hold the
// command thread (the Safe's task commands, each update check). Jobs run in the order they
// were queued, several at once; the pool lives as long as the core, and destroying it waits
// for every job already queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvella {

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  // Starts `threads` workers (at least one). Throws std::system_error when none can start.
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `job`; a free worker runs it. Never blocks.
  void post(Job job);

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<Job> jobs_;
  std::vector<std::jthread> workers_;  // last: started once the rest exists, stopped first
};

}  // namespace orvella
