// The body of an update reply (manifest or package), held in memory within its size limit.
// The updater's transfers fill it as the bytes arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

class ReplyBody {
 public:
  explicit ReplyBody(std::size_t limit) : limit_(limit) {}

  // Adds `bytes`; false, with nothing added, when they would take the body past its limit.
  // `announced` is the length that the reply announced, if it did. The body is one block taken
  // at once for the announced length, or for the limit when none was announced (its pages are
  // only used as bytes arrive): growing by doubling would hold the old block and one twice its
  // size at the same time, near twice the limit.
  bool append(std::string_view bytes, std::optional<std::size_t> announced);

  // The room that the body holds, which never passes the limit.
  std::size_t capacity() const { return bytes_.capacity(); }
  std::size_t size() const { return bytes_.size(); }
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
  std::size_t limit_;
};

}  // namespace orvella
