// Desktop: the one interface through which the core reaches the desktop — send an event to
// the page, open a path or an address in the user's programs, restart, exit. The GTK shell,
// the headless bridge and the tests each implement it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvella {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Delivers `payload` (JSON) to the page as the event `event`. Delivery failures are dropped.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Opens a local file or folder; the error is the platform's text.
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
  // Opens a web address in the user's browser; the error is the platform's text.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Starts the program anew, which ends this process; what the stores hold is committed first.
  // Returns only when the program could not be started (the failure is the system's text;
  // this process goes on) or, in tests, in place of starting it.
  virtual std::expected<void, std::string> restart() = 0;
  // Ends the program with `code`, once what the stores hold is committed.
  virtual void exit(int code) = 0;
};

}  // namespace orvella
