// orvella-headless: the program's core, set up as at start, behind a small HTTP bridge on
// 127.0.0.1 instead of the window and the tray. A test and development tool.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_runner.hpp"
#include "app/setup.hpp"
#include "platform/credentials.hpp"
#include "platform/device_token.hpp"
#include "shell/headless/bridge_connections.hpp"
#include "shell/headless/bridge_options.hpp"
#include "shell/headless/bridge_server.hpp"
#include "shell/headless/event_hub.hpp"
#include "shell/headless/headless_desktop.hpp"
#include "shell/program_end.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "orvella-headless: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvella;
  using namespace orvella::headless;

  // argv[0] is skipped, and the views point into argv, which lasts for the whole run.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = parse_bridge_options(args);
  if (!options) {
    std::fprintf(stderr,
                 "orvella-headless: %s\nusage: orvella-headless [--listen 127.0.0.1:PORT] "
                 "[--credentials secret-service|memory] [--page]\n",
                 options.error().c_str());
    // Status 2 marks a usage error, apart from the 1 that fail returns.
    return 2;
  }
  if (options->memory_credentials) set_credential_store(memory_credential_store());

  // The stop signals are taken by this thread alone, after everything else has started.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (const int stop : kStopSignals) sigaddset(&stop_signals, stop);
  // Blocked before any other thread starts, so every later thread inherits the mask and only the
  // sigwait below receives these signals.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto token = random_token();
  if (!token) return fail(token.error());

  EventHub hub;
  HeadlessDesktop desktop(hub);
  const auto updater = updater_settings_from_env(default_updater_settings());
  if (!updater) return fail(updater.error());
  const auto core = setup_core(desktop, *updater);
  if (!core) return fail(core.error());
  CommandRunner runner(*core);

  BridgeHttpServer server;

  // With port 0, bind_to_any_port returns the port it chose. A failed fixed bind becomes -1, so
  // the one check below covers both cases.
  int port = options->port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  // fail prints the message and gives 1 as the code passed to end_program.
  if (port <= 0) end_program(fail("cannot listen on 127.0.0.1:" + std::to_string(options->port)));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // The Bridge holds references to core, runner, desktop and hub, which live in main's scope until
  // the process ends.
  Bridge bridge{*core, runner, desktop, hub, *token, std::nullopt};
  if (options->page) bridge.page_origin = origin;
  install_routes(server, bridge);

  // Flushed at once, so a process reading standard output learns the origin and token before any
  // request.
  std::printf("listening %s %s\n", origin.c_str(), token->c_str());
  if (options->page) std::printf("page %s/index.html#token=%s\n", origin.c_str(), token->c_str());
  std::fflush(stdout);
  // The accept loop runs on its own thread, which is never joined, while main waits for a stop
  // signal.
  std::thread listening([&server] { server.serve_connections(); });

  int signal = 0;
  sigwait(&stop_signals, &signal);
  // Any stop signal ends the process through exit with status 0, after the stores are committed.
  desktop.exit(0);
}
