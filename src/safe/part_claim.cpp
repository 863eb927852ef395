/*
 * Makes downloads that share one part-file path wait for each other across the whole process. A
 * single static set of held paths sits under one mutex. A constructor waits on the condition
 * variable until its normalised path is absent, then adds it.
 */
#include "safe/part_claim.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace orvella {

namespace {

struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> held;
};

Claims& claims() {
  static Claims all;
  return all;
}

}  // namespace

PartClaim::PartClaim(const std::filesystem::path& part)
    : path_(std::filesystem::absolute(part).lexically_normal().native()) {
  Claims& all = claims();
  std::unique_lock lock(all.mutex);
  all.released.wait(lock, [&] { return !all.held.contains(path_); });
  all.held.insert(path_);
}

PartClaim::~PartClaim() {
  Claims& all = claims();
  {
    std::lock_guard lock(all.mutex);
    all.held.erase(path_);
  }
  // Notifies all waiters, because they may wait for different paths and only those whose path was
  // freed can go on.
  all.released.notify_all();
}

}  // namespace orvella
