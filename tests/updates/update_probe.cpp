// A small program for the real installation test, built in two versions from this file. The
// old one checks the manifest at the address it is given, downloads and installs what is
// offered and restarts; the new one sets up its updater as the program's start does and says
// that it runs, with the arguments it got.
#include <cstdio>
#include <cstdlib>

#include "platform/updater.hpp"

#ifdef PROBE_NEW

int main(int argc, char** argv) {
  const orvella::Updater updater({}, "0.5.0");
  std::printf("new version runs:");
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  return 0;
}

#else

#include "engine/desktop.hpp"
#include "updates/update_thread.hpp"

namespace {

class ProbeDesktop final : public orvella::Desktop {
 public:
  void emit(std::string_view, std::string) override {}
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  std::expected<void, std::string> restart() override { return std::unexpected(orvella::restart_program()); }
  void exit(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

}  // namespace

// update_probe MANIFEST_URL PUBLIC_KEY
int main(int argc, char** argv) {
  using namespace orvella;
  if (argc != 3) return 2;
  ProbeDesktop desktop;
  Updates updates(desktop, Updater({argv[1], argv[2]}, "0.4.1"), "0.4.1");
  run_update(updates);
  const UpdateState state = update_snapshot(updates);
  if (!state.ready) {
    std::printf("not downloaded: %s\n", state.error.c_str());
    return 3;
  }
  const auto installed = install_package(updates);
  std::printf("not installed: %s\n", installed ? "the restart returned" : installed.error().c_str());
  return 4;
}

#endif
