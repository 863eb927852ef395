// The headless bridge run as a child process with the memory credential store, for tests of
// the whole program: its commands and tray items called over HTTP as the page would call them.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace orvella::test {

class BridgeProcess {
 public:
  // Waits for the bridge's first line at most `start`.
  BridgeProcess(const std::string& program, const std::map<std::string, std::string>& env,
                std::chrono::milliseconds start = 10s)
      : child_({program, "--credentials", "memory"}, env), address_(parse_listening(child_.line(start))) {}

  // The bridge's answer, {"ok": …, "value"|"error": …}; null when none came (the bridge ended
  // meanwhile). Each call has a connection of its own, so calls may run side by side.
  nlohmann::json invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) const {
    const auto res = post("/invoke", nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}});
    return res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json();
  }
  // Runs the tray menu's item `id` ("quit" ends the bridge).
  void tray(const std::string& id) const { (void)post("/tray", {{"id", id}}); }

  Child& process() { return child_; }

 private:
  httplib::Result post(const std::string& route, const nlohmann::json& body) const {
    httplib::Client client(address_.host, address_.port);
    client.set_read_timeout(120, 0);
    client.set_bearer_token_auth(address_.token.c_str());
    return client.Post(route, body.dump(), "application/json");
  }

  Child child_;
  Bridge address_;
};

}  // namespace orvella::test
