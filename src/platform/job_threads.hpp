// JobThreads: runs each job on a thread of its own, for work that may take any time (an unlock's
// key derivation) and so must neither hold the shared pool nor wait behind another such job.
// Destroying it asks every job still running to stop and waits for them.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orvella {

class JobThreads {
 public:
  // The job is asked to stop (its token) when the JobThreads is destroyed.
  using Job = std::move_only_function<void(std::stop_token)>;

  JobThreads() = default;
  ~JobThreads();
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Starts `job` on a new thread at once. Throws std::system_error when no thread can start.
  void start(Job job);

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> ended;  // set by the thread as its job returns
    std::jthread thread;
  };

  std::mutex mutex_;
  std::list<Running> running_;  // guarded by mutex_; finished ones are joined at the next start
};

}  // namespace orvella
