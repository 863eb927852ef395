/*
 * Checks that format_local_time renders one fixed UTC instant in the zone that TZ names, for
 * several format strings.
 */
#include "platform/local_time.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace orvella {
namespace {

using namespace std::chrono;

TEST(FormatLocalTime, UsesTheTimeZone) {
  // 2024-02-29 21:05:59.999 UTC: three hours east the date rolls over into March.
  const auto when = sys_days{2024y / February / 29} + 21h + 5min + 59s + 999ms;
  {
    test::ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(format_local_time(when, "%H:%M"), "21:05");
  }
  test::ScopedEnv tz("TZ", "MSK-3");
  // MSK-3 is POSIX TZ syntax, where the offset counts hours west, so this is three hours east:
  // 21:05 becomes 00:05 on 1 March, since 2024 is a leap year.
  EXPECT_EQ(format_local_time(when, "%H:%M"), "00:05");
  EXPECT_EQ(format_local_time(when, "%Y-%m-%d %H-%M"), "2024-03-01 00-05");
  EXPECT_EQ(format_local_time(when, "%d.%m в %H:%M"), "01.03 в 00:05");
  EXPECT_EQ(format_local_time(when, ""), "");
}

}  // namespace
}  // namespace orvella
