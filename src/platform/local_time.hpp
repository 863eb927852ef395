// Local-time texts: the time of the last sync ("%H:%M"), the stamp in conflict copy names
// ("%Y-%m-%d %H-%M") and the last complete backup, in the user's time zone (TZ, else the
// system's).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

// `when` in local time, formatted with a strftime pattern.
std::string format_local_time(std::chrono::system_clock::time_point when, std::string_view pattern);

// The local calendar time of `seconds` since 1970-01-01 UTC; none when the system cannot
// represent it.
std::optional<std::tm> local_calendar(std::int64_t seconds);

// A local calendar time formatted with a strftime pattern.
std::string format_calendar(const std::tm& local, std::string_view pattern);

}  // namespace orvella
