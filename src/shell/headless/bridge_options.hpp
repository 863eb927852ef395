// The command line of orvella-headless: the loopback port to listen on, the credential store
// to keep the device token in and whether to serve the page too; and the environment variables
// that let tests serve it updates.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/updater.hpp"

namespace orvella::headless {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  bool memory_credentials = false;
  bool page = false;  // serve the embedded page files at "/"
};

// Reads "--listen 127.0.0.1:PORT", "--credentials secret-service|memory" and "--page". Any other
// address, option or value is refused with a message.
std::expected<BridgeOptions, std::string> parse_bridge_options(std::span<const std::string_view> args);

// `settings` with ORVELLA_UPDATE_URL (the manifest's whole address: https, or http on
// 127.0.0.1) and ORVELLA_UPDATE_PUBKEY (Base64 text of a minisign public-key file) put in
// where they are set. An address that is not allowed is refused with a message.
std::expected<UpdaterSettings, std::string> updater_settings_from_env(UpdaterSettings settings);

}  // namespace orvella::headless
