// ChunkWriter: appends chunks to an open file on a thread of its own, so that writing them and
// their write-back to the disk overlap with whatever produces the next ones (the Safe's
// download receiving and opening the next chunk). It holds at most kChunkSlots chunks, and
// at most kUnsettledBytes of the file not yet on the disk; a producer that gets that far ahead
// waits for the disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvella {

class ChunkWriter {
 public:
  static constexpr std::size_t kChunkSlots = 4;
  // How much of the file may be written but not yet known to be on the disk.
  static constexpr std::uint64_t kUnsettledBytes = 8u << 20;

  // Starts the writing thread for `fd`, which stays open and owned by the caller until
  // finish() has returned. Throws std::system_error when the thread cannot start.
  explicit ChunkWriter(int fd);
  // Finishes if that was not done, then overwrites the chunk buffers with zeros.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Queues a copy of `bytes` to be written after everything queued before. False, with
  // nothing queued, once a write has failed: nothing after a failed write is written.
  bool write(std::string_view bytes);

  // Waits until every queued chunk is written (or skipped after a failure) and stops the
  // thread; the system's text of the first failed write, if any. Called once.
  std::optional<std::string> finish();

 private:
  void run();
  int write_all(std::string_view bytes);  // 0, or the failed write's errno
  void settle();

  const int fd_;
  // Only the writing thread uses these two: the file's size so far, and how much of it from
  // the start is on the disk and out of the page cache.
  std::uint64_t written_ = 0;
  std::uint64_t settled_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> free_;  // buffers ready for the next chunk
  std::deque<std::string> queued_;  // chunks waiting for the writing thread, oldest first
  bool finishing_ = false;
  std::optional<std::string> error_;

  std::thread thread_;  // last: started once the rest exists
};

}  // namespace orvella
