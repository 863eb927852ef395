/*
 * Runs each job on a std::jthread of its own, kept in running_; each start joins the threads whose
 * jobs have returned, and destruction stops and joins the rest.
 */
#include "platform/job_threads.hpp"

namespace orvella {

JobThreads::~JobThreads() {
  std::list<Running> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(running_);
  }
  // Stopping all first lets the jobs wind down together rather than one join at a time.
  for (auto& job : running) job.thread.request_stop();
  running.clear();  // joins
}

void JobThreads::start(Job job) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([job = std::move(job), ended](std::stop_token stop) mutable {
    job(std::move(stop));
    ended->store(true);
  });
  std::list<Running> finished;
  {
    std::lock_guard lock(mutex_);
    // Threads whose jobs have returned are only joined here, outside the lock.
    for (auto it = running_.begin(); it != running_.end();) {
      const auto next = std::next(it);
      if (it->ended->load()) finished.splice(finished.end(), running_, it);
      it = next;
    }
    running_.push_back(Running{std::move(ended), std::move(thread)});
  }
}

}  // namespace orvella
