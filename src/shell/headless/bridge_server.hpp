// The bridge's HTTP routes over the core — POST /invoke, GET /events, GET /opened, POST /tray,
// POST /picker — every one behind the bearer token printed at start (GET /events also takes it
// as ?token=), and with --page the page's files at "/", which need no token. Used by
// orvella-headless.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <httplib.h>

#include "app/command_runner.hpp"
#include "app/core.hpp"
#include "shell/headless/event_hub.hpp"
#include "shell/headless/headless_desktop.hpp"

namespace orvella::headless {

// A fresh random token: 16 bytes from the system's secure generator as 32 hex digits.
std::expected<std::string, std::string> random_token();

struct Bridge {
  const Core& core;
  CommandRunner& runner;
  HeadlessDesktop& desktop;
  EventHub& hub;
  std::string token;
  // The page's files are served when set: the origin ("http://127.0.0.1:PORT") is the one
  // the page's policy lets it connect to.
  std::optional<std::string> page_origin;
};

// Installs the routes and the token check on `server`; the parts must outlive it.
void install_routes(httplib::Server& server, const Bridge& bridge);

}  // namespace orvella::headless
