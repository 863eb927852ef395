#include "safe/chunk_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vault/crypto.hpp"

namespace orvella {

ChunkWriter::ChunkWriter(int fd) : fd_(fd), free_(kChunkSlots) { thread_ = std::thread(&ChunkWriter::run, this); }

ChunkWriter::~ChunkWriter() {
  if (thread_.joinable()) finish();
  // The chunks were plaintext.
  for (std::string& buffer : free_) wipe_text(buffer);
}

bool ChunkWriter::write(std::string_view bytes) {
  std::string buffer;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return error_ || !free_.empty(); });
    if (error_) return false;
    buffer = std::move(free_.back());
    free_.pop_back();
  }
  buffer.assign(bytes);
  {
    const std::lock_guard lock(mutex_);
    queued_.push_back(std::move(buffer));
  }
  changed_.notify_all();
  return true;
}

std::optional<std::string> ChunkWriter::finish() {
  {
    const std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  thread_.join();
  return error_;
}

void ChunkWriter::run() {
  for (;;) {
    std::string chunk;
    bool failed = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return finishing_ || !queued_.empty(); });
      if (queued_.empty()) return;
      chunk = std::move(queued_.front());
      queued_.pop_front();
      failed = error_.has_value();
    }
    const int error = failed ? 0 : write_all(chunk);
    {
      const std::lock_guard lock(mutex_);
      if (error != 0) error_ = std::system_category().message(error);
      free_.push_back(std::move(chunk));
    }
    changed_.notify_all();
  }
}

int ChunkWriter::write_all(std::string_view bytes) {
  const auto start = static_cast<off_t>(written_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  // Starts writing the chunk to the disk now, so that a flush at the end has little left to
  // wait for. Only a hint: its failure is the flush's to report.
  ::sync_file_range(fd_, start, static_cast<off_t>(written_) - start, SYNC_FILE_RANGE_WRITE);
  settle();
  return 0;
}

void ChunkWriter::settle() {
  if (written_ - settled_ <= kUnsettledBytes) return;
  // Waits until what lies further back than the window is on the disk, then lets the system
  // drop it from the page cache. The file's dirty pages stay few: writing them never stalls on
  // the system's own limits, and the download does not push the user's other files out of
  // memory. Hints again: the flush at the end reports any failure.
  const auto from = static_cast<off_t>(settled_);
  const auto length = static_cast<off_t>(written_ - kUnsettledBytes - settled_);
  ::sync_file_range(fd_, from, length, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  ::posix_fadvise(fd_, from, length, POSIX_FADV_DONTNEED);
  settled_ += static_cast<std::uint64_t>(length);
}

}  // namespace orvella
