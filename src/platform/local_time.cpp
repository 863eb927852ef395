#include "platform/local_time.hpp"

#include <ctime>

namespace orvella {

std::string format_local_time(std::chrono::system_clock::time_point when, std::string_view pattern) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // localtime_r need not read TZ again; tzset makes a changed TZ count.
  tzset();
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  const std::string format(pattern);
  // strftime gives 0 both for a too-small buffer and for an empty result, so grow a few times.
  for (std::size_t size = 64; size <= 4096; size *= 4) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &local);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

}  // namespace orvella
