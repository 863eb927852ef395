#include "platform/reply_body.hpp"

#include <algorithm>

namespace orvella {

bool ReplyBody::append(std::string_view bytes, std::optional<std::size_t> announced) {
  if (bytes.size() > limit_ - bytes_.size()) return false;
  const std::size_t needed = bytes_.size() + bytes.size();
  if (needed > bytes_.capacity()) {
    // A reply longer than it announced gets the limit. A new string is reserved from empty,
    // since reserving on a string that has room rounds up to twice that room.
    const std::size_t room = std::min(announced.value_or(limit_), limit_);
    std::string block;
    block.reserve(room >= needed ? room : limit_);
    block.append(bytes_);
    bytes_.swap(block);
  }
  bytes_.append(bytes);
  return true;
}

}  // namespace orvella
