#include "store/sqlite.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/transient_file.hpp"

namespace orvella {

namespace {

std::mutex handler_mutex;
std::atomic<bool> stopping{false};
StoreFailureHandler& handler_slot() {
  static StoreFailureHandler handler;
  return handler;
}

}  // namespace

void set_store_failure_handler(StoreFailureHandler handler) {
  std::lock_guard lock(handler_mutex);
  handler_slot() = std::move(handler);
}

bool stopping_on_store_failure() { return stopping.load(); }

void stop_program(const std::string& message) {
  stopping = true;
  // First, since the handler may wait for the user: nothing of the work under way that must
  // not outlive the program stays behind.
  remove_transient_files();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  StoreFailureHandler handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = handler_slot();
  }
  if (handler) handler(message);
  // Other threads may still be working: end at once, without running destructors.
  std::_Exit(1);
}

void fail_store(sqlite3* db, std::string_view operation) {
  std::string message(operation);
  message += ": ";
  message += sqlite3_errmsg(db);
  stop_program(message);
}

}  // namespace orvella
