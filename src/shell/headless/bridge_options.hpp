// The command line of orvella-headless: the loopback port to listen on, the credential store
// to keep the device token in, and whether to serve the page too.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvella::headless {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  bool memory_credentials = false;
  bool page = false;  // serve the embedded page files at "/"
};

// Reads "--listen 127.0.0.1:PORT", "--credentials secret-service|memory" and "--page". Any other
// address, option or value is refused with a message.
std::expected<BridgeOptions, std::string> parse_bridge_options(std::span<const std::string_view> args);

}  // namespace orvella::headless
