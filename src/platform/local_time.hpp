// Local-time texts: the time of the last sync ("%H:%M") and the stamp in conflict copy names
// ("%Y-%m-%d %H-%M"), formatted in the user's time zone (TZ, else the system's).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvella {

// `when` in local time, formatted with a strftime pattern.
std::string format_local_time(std::chrono::system_clock::time_point when, std::string_view pattern);

}  // namespace orvella
