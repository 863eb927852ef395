// OrderedSender: sends the copies of one record as its event so that the page always receives
// the newest last, however many threads change the record at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/desktop.hpp"

namespace orvella {

// Copies are numbered in the order they were taken, under the record's own lock: a copy older
// than one already sent or waiting is dropped, and one thread at a time sends, outside every
// lock, the newest copy waiting; the others only leave theirs to it. An event sent from inside
// the desktop's delivery waits for that delivery to end.
template <class Record>
class OrderedSender {
 public:
  using Emit = void (*)(Desktop&, const Record&);
  explicit OrderedSender(Emit emit) : emit_(emit) {}

  void send(Desktop& desktop, std::uint64_t number, Record copy) {
    std::unique_lock lock(mutex_);
    if (number > newest_) {
      newest_ = number;
      waiting_ = std::move(copy);
    }
    if (sending_) return;  // the thread that sends now sends the newest copy next
    sending_ = true;
    while (waiting_) {
      const Record next = std::move(*waiting_);
      waiting_.reset();
      lock.unlock();
      emit_(desktop, next);
      lock.lock();
    }
    sending_ = false;
  }

 private:
  const Emit emit_;
  std::mutex mutex_;
  std::uint64_t newest_ = 0;       // the highest number handed in so far
  std::optional<Record> waiting_;  // the copy numbered `newest_`, until it is sent
  bool sending_ = false;           // a thread is sending
};

}  // namespace orvella
