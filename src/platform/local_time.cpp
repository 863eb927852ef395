#include "platform/local_time.hpp"


namespace orvella {

std::optional<std::tm> local_calendar(std::int64_t seconds) {
  static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "every instant fits time_t");
  const auto when = static_cast<std::time_t>(seconds);
  // localtime_r need not read TZ again; tzset makes a changed TZ count.
  tzset();
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  return local;
}

std::string format_calendar(const std::tm& local, std::string_view pattern) {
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

std::string format_local_time(std::chrono::system_clock::time_point when, std::string_view pattern) {
  const auto local = local_calendar(std::chrono::system_clock::to_time_t(when));
  return local ? format_calendar(*local, pattern) : std::string();
}

}  // namespace orvella
