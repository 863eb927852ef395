/*
 * Turns the headless program's arguments into BridgeOptions and overlays updater settings taken
 * from the environment. parse_bridge_options walks the arguments once and stops at the first
 * error, returning a message instead of options. parse_listen checks a --listen value.
 */
#include "shell/headless/bridge_options.hpp"

#include <charconv>
#include <cstdlib>

namespace orvella::headless {

namespace {

constexpr std::string_view kLoopback = "127.0.0.1:";

std::expected<std::uint16_t, std::string> parse_listen(std::string_view value) {
  if (!value.starts_with(kLoopback)) return std::unexpected("only 127.0.0.1 may be listened on: " + std::string(value));
  const std::string_view digits = value.substr(kLoopback.size());
  std::uint16_t port = 0;
  // from_chars refuses values above 65535 and stops at the first non-digit, so "80x" leaves end
  // short and fails; "0" passes and means any free port.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected("bad port: " + std::string(value));
  }
  return port;
}

}  // namespace

std::expected<BridgeOptions, std::string> parse_bridge_options(std::span<const std::string_view> args) {
  BridgeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    if (option == "--page") {
      options.page = true;
      continue;
    }
    // Every option but --page takes the next argument as its value, so a trailing unknown option
    // reports a missing value, and a repeated option overwrites the earlier one.
    if (++i >= args.size()) return std::unexpected("missing value for " + std::string(option));
    const std::string_view value = args[i];
    if (option == "--listen") {
      auto port = parse_listen(value);
      if (!port) return std::unexpected(port.error());
      options.port = *port;
    } else if (option == "--credentials") {
      if (value != "memory" && value != "secret-service") {
        return std::unexpected("unknown credential store: " + std::string(value));
      }
      options.memory_credentials = value == "memory";
    } else {
      return std::unexpected("unknown option: " + std::string(option));
    }
  }
  return options;
}

std::expected<UpdaterSettings, std::string> updater_settings_from_env(UpdaterSettings settings) {
  if (const char* url = std::getenv("ORVELLA_UPDATE_URL")) {
    // A URL that check_update_url refuses fails the whole call, while ORVELLA_UPDATE_PUBKEY below
    // is taken without any check here.
    if (auto allowed = check_update_url(url); !allowed) return std::unexpected("ORVELLA_UPDATE_URL: " + allowed.error());
    settings.manifest_url = url;
  }
  if (const char* key = std::getenv("ORVELLA_UPDATE_PUBKEY")) settings.public_key = key;
  return settings;
}

}  // namespace orvella::headless
