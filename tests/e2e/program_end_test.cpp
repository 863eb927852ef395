// The bridge as a user ends it in the middle of a backup run: through the tray's quit, a stop
// signal, or an installed update that runs the new version. The run's file records wait in the
// store's short batch; every way out keeps them, so that the next run does not copy those files
// again. The reference server holds the run still at a chosen file: an empty file goes up
// without parts, the next file's first part is never answered.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "devserver.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/test_support.hpp"
#include "updates/update_fixture.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ann@example.test";
constexpr const char* kPassword = "secret";

enum class WayOut { TrayQuit, StopSignal, Update };

class ProgramEnd : public ::testing::TestWithParam<WayOut> {};

TEST_P(ProgramEnd, KeepsTheRecordsOfTheBackupRunUnderWay) {
  const WayOut way = GetParam();
  TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path docs = home / "Docs";
  const fs::path downloads = root.path() / "downloads";
  fs::create_directories(docs);
  fs::create_directories(downloads);
  write_file(docs / "a.txt", "");
  write_file(docs / "b.txt", "held at its first part");

  devserver::Options options;
  options.empty_file_parts = 0;
  options.downloads = downloads.string();
  devserver::DevServer server(options);
  ASSERT_TRUE(server.start().has_value());
  server.add_account({.email = kEmail, .password = kPassword, .name = "Ann"});
  // Synchronisation stays in its first pull, so that nothing but the backup touches the store.
  server.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = devserver::FaultAction::Hang, .times = 100});
  server.add_fault({.method = "PUT", .path_prefix = "/uploads/", .action = devserver::FaultAction::Hang});

  // The update way runs a copy of the bridge, which the new version replaces.
  fs::path program = ORVELLA_HEADLESS_EXE;
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"XDG_DATA_HOME", (root.path() / "data").string()}};
  std::optional<MinisignKey> key;
  if (way == WayOut::Update) {
    key.emplace(root.path(), "update");
    program = root.path() / "bin" / "orvella-headless";
    fs::create_directories(program.parent_path());
    fs::copy_file(ORVELLA_HEADLESS_EXE, program);
    const fs::path package = downloads / "orvella-0.5.0";
    fs::copy_file(ORVELLA_UPDATE_PROBE_NEW, package);
    const json manifest{
        {"version", "0.5.0"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.base_url() + "/downloads/orvella-0.5.0"}, {"signature", key->sign(package)}}}}}};
    write_file(downloads / "latest.json", manifest.dump());
    env["ORVELLA_UPDATE_URL"] = server.base_url() + "/downloads/latest.json";
    env["ORVELLA_UPDATE_PUBKEY"] = key->public_key();
  }

  Child headless({program.string(), "--credentials", "memory"}, env);
  const Bridge bridge = parse_listening(headless.line());
  ASSERT_GT(bridge.port, 0);
  httplib::Client client(bridge.host, bridge.port);
  client.set_read_timeout(30, 0);
  client.set_bearer_token_auth(bridge.token.c_str());
  auto invoke = [&](const std::string& cmd, json args = json::object()) {
    auto res = client.Post("/invoke", json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), "application/json");
    return res && res->status == 200 ? json::parse(res->body) : json();
  };
  const json done = {{"ok", true}, {"value", nullptr}};

  ASSERT_EQ(invoke("login", {{"server", server.base_url()}, {"email", kEmail}, {"password", kPassword}, {"totp", nullptr}}),
            done);
  ASSERT_EQ(invoke("set_folder", {{"folder", (home / "Orvella").string()}}), done);
  ASSERT_TRUE(eventually([&] { return server.request_count("GET /sync/changes") > 0; }, [] {}, 60s));
  ASSERT_EQ(invoke("backup_add", {{"path", docs.string()}, {"kind", "folder"}, {"name", nullptr}}), done);
  // a.txt is copied and recorded; b.txt waits for its first part.
  ASSERT_TRUE(eventually([&] { return server.request_count("PUT /uploads/{id}/parts/{n}") > 0; }, [] {}, 60s));

  switch (way) {
    case WayOut::TrayQuit: (void)client.Post("/tray", R"({"id":"quit"})", "application/json"); break;
    case WayOut::StopSignal: kill(headless.pid(), SIGTERM); break;
    case WayOut::Update:
      // The first check comes 20 s after the start; synchronisation under way keeps the update
      // thread from installing, so the command does.
      ASSERT_TRUE(eventually([&] { return invoke("update_state")["value"]["ready"] == true; }, [] {}, 90s));
      (void)invoke("install_update");
      EXPECT_EQ(headless.line(30s), "new version runs: --credentials memory");
      break;
  }
  EXPECT_EQ(headless.wait_exit(30s), 0);

  // What reached the disk is what the store remembers.
  std::set<std::string> on_disk;
  for (const auto& node : server.live_nodes(devserver::TreeKey::personal(kEmail))) {
    if (!node.folder) on_disk.insert(node.name);
  }
  EXPECT_EQ(on_disk, std::set<std::string>{"a.txt"});
  auto store = open_store(root.path() / "data" / "ru.orvella.desktop" / "state.db");
  ASSERT_TRUE(store.has_value()) << store.error();
  const auto sources = list_backup_sources(**store);
  ASSERT_EQ(sources.size(), 1u);
  std::set<std::string> recorded;
  for (const BackupFile& file : list_backup_files(**store, sources[0].id)) recorded.insert(file.path);
  EXPECT_EQ(recorded, on_disk);
}

const char* name_of(WayOut way) {
  switch (way) {
    case WayOut::TrayQuit: return "TrayQuit";
    case WayOut::StopSignal: return "StopSignal";
    case WayOut::Update: return "Update";
  }
  return "";
}
void PrintTo(WayOut way, std::ostream* out) { *out << name_of(way); }

INSTANTIATE_TEST_SUITE_P(EveryWayOut, ProgramEnd, ::testing::Values(WayOut::TrayQuit, WayOut::StopSignal, WayOut::Update),
                         [](const ::testing::TestParamInfo<WayOut>& way) { return std::string(name_of(way.param)); });

}  // namespace
}  // namespace orvella::test
