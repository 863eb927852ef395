// When the window loads its page again after its web process ended, and when it stops instead.
#include "shell/gtk/web_process_ends.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace orvella::gtk {
namespace {

using std::chrono::seconds;

// One scenario: end times, in seconds after a shared start, fed in order to a fresh
// WebProcessEnds, with the answer expected for each.
struct Case {
  const char* name;
  std::vector<int> at;  // the ends, in seconds from the first
  std::vector<bool> reloads;
};

TEST(WebProcessEnds, ReloadsUntilTheEndsComeTooOften) {
  // In the cases, a third end at 59 s still falls within the minute that began at 0, so it stops
  // reloading. At 60 s the end at 0 no longer counts, so reloading goes on.
  const std::vector<Case> cases = {
      {"three within a minute stop it", {0, 5, 10}, {true, true, false}},
      {"the third at the minute's end still stops it", {0, 10, 59}, {true, true, false}},
      {"an end a minute old counts no more", {0, 10, 60}, {true, true, true}},
      {"ends spread out never stop it", {0, 30, 61, 92, 123, 154}, {true, true, true, true, true, true}},
      {"every further end once stopped stops it too", {0, 1, 2, 3}, {true, true, false, false}},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so that no earlier case's ends count.
    WebProcessEnds ends;
    const auto start = WebProcessEnds::Clock::now();
    std::vector<bool> reloads;
    for (const int at : c.at) reloads.push_back(ends.may_reload_after(start + seconds(at)));
    EXPECT_EQ(reloads, c.reloads) << c.name;
  }
}

TEST(WebProcessEnds, TryingAgainStartsTheCountAfresh) {
  WebProcessEnds ends;
  const auto start = WebProcessEnds::Clock::now();
  for (const int at : {0, 1, 2}) ends.may_reload_after(start + seconds(at));
  // After forget, the ends at 3 and 4 s may reload and the one at 5 s stops it, just as for a
  // fresh object.
  ends.forget();
  EXPECT_TRUE(ends.may_reload_after(start + seconds(3)));
  EXPECT_TRUE(ends.may_reload_after(start + seconds(4)));
  EXPECT_FALSE(ends.may_reload_after(start + seconds(5)));
}

}  // namespace
}  // namespace orvella::gtk
