// The bridge as a user ends it in the middle of work under way (a backup run, a Safe download,
// a sync download onto a mount inside the sync folder): through the tray's quit, a stop signal,
// its terminal going away, or an installed update that runs the new version, or as a crash does
// (SIGKILL). Every way out keeps what the work recorded and removes what it must not leave
// behind; what a crash leaves the next start removes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devserver.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"
#include "support/bridge_process.hpp"
#include "support/eventually.hpp"
#include "support/held_safe_download.hpp"
#include "support/private_mounts.hpp"
#include "support/test_support.hpp"
#include "updates/update_fixture.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ann@example.test";
constexpr const char* kPassword = "secret";

enum class WayOut { TrayQuit, StopSignal, HangUp, Update, Kill };

// A reference server with one account, and the bridge logged in with a sync folder set.
// Synchronisation stays in its first pull, so that nothing but the work under test touches the
// store, and an update waits for its command.
class ProgramEnd : public ::testing::TestWithParam<WayOut> {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(downloads);
    ASSERT_TRUE(server.start().has_value());
    server.add_account({.email = kEmail, .password = kPassword, .name = "Ann"});
    server.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = devserver::FaultAction::Hang, .times = 100});
  }

  static devserver::Options server_options(const fs::path& downloads) {
    devserver::Options options;
    options.empty_file_parts = 0;
    options.downloads = downloads.string();
    return options;
  }

  // Starts the bridge, logs in and sets the folder. The update way runs a copy of the bridge,
  // which the new version replaces, with an update offered.
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home.string()}, {"XDG_DATA_HOME", (root.path() / "data").string()}};
  }

  void start_bridge() {
    fs::path program = ORVELLA_HEADLESS_EXE;
    std::map<std::string, std::string> env = environment();
    if (GetParam() == WayOut::Update) {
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
    bridge.emplace(program.string(), env);
    ASSERT_EQ(bridge->invoke("login", {{"server", server.base_url()}, {"email", kEmail}, {"password", kPassword},
                                       {"totp", nullptr}}),
              kDone);
    ASSERT_EQ(bridge->invoke("set_folder", {{"folder", (home / "Orvella").string()}}), kDone);
    ASSERT_TRUE(eventually([&] { return server.request_count("GET /sync/changes") > 0; }, [] {}, 60s));
  }

  enum class Wait { Yes, No };
  // Leaves the program the way under test; it ends with exit code 0, waited for unless told.
  void leave(Wait wait = Wait::Yes) {
    switch (GetParam()) {
      case WayOut::TrayQuit: bridge->tray("quit"); break;
      case WayOut::StopSignal: kill(bridge->process().pid(), SIGTERM); break;
      case WayOut::HangUp: kill(bridge->process().pid(), SIGHUP); break;
      case WayOut::Update:
        // The first check comes 20 s after the start; synchronisation under way keeps the update
        // thread from installing, so the command does.
        ASSERT_TRUE(eventually([&] { return bridge->invoke("update_state")["value"]["ready"] == true; }, [] {}, 90s));
        (void)bridge->invoke("install_update");
        EXPECT_EQ(bridge->process().line(30s), "new version runs: --credentials memory");
        break;
      case WayOut::Kill: bridge->process().kill_hard(); return;
    }
    if (wait == Wait::Yes) {
      EXPECT_EQ(bridge->process().wait_exit(30s), 0);
    }
  }

  // A file in the account's Safe whose download the server holds after one chunk and a half,
  // to be downloaded into safe_folder under kSafeName.
  HeldSafeFile held_safe_file() {
    const auto safe = server.enable_safe(kEmail, "фраза", devserver::new_recovery_key(), 10);
    EXPECT_TRUE(safe.has_value());
    fs::create_directories(safe_folder);
    return HeldSafeFile(server, kEmail, *safe, kSafeName, 1);
  }

  // Unlocks the Safe and downloads `file` on a thread of its own; the call's answer.
  std::future<json> download_from_safe(const HeldSafeFile& file) {
    EXPECT_EQ(bridge->invoke("safe_unlock", {{"secret", "фраза"}, {"recovery", false}}), kDone);
    return std::async(std::launch::async, [this, &file] {
      return bridge->invoke("safe_download", {{"nodeId", file.node},
                                              {"name", kSafeName},
                                              {"storedSize", file.stored_size},
                                              {"folder", safe_folder.string()}});
    });
  }

  inline static const json kDone = {{"ok", true}, {"value", nullptr}};
  inline static const std::string kSafeName = "секрет.txt";

  TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path downloads = root.path() / "downloads";
  const fs::path safe_folder = home / "Загрузки";
  devserver::DevServer server{server_options(downloads)};
  std::optional<MinisignKey> key;
  std::optional<BridgeProcess> bridge;
};

// The run's file records wait in the store's short batch; every way out keeps them, so that the
// next run does not copy those files again. The reference server holds the run still at a
// chosen file: an empty file goes up without parts, the next file's first part is never
// answered.
TEST_P(ProgramEnd, KeepsTheRecordsOfTheBackupRunUnderWay) {
  const fs::path docs = home / "Docs";
  fs::create_directories(docs);
  write_file(docs / "a.txt", "");
  write_file(docs / "b.txt", "held at its first part");
  server.add_fault({.method = "PUT", .path_prefix = "/uploads/", .action = devserver::FaultAction::Hang});

  ASSERT_NO_FATAL_FAILURE(start_bridge());
  ASSERT_EQ(bridge->invoke("backup_add", {{"path", docs.string()}, {"kind", "folder"}, {"name", nullptr}}), kDone);
  // a.txt is copied and recorded; b.txt waits for its first part.
  ASSERT_TRUE(eventually([&] { return server.request_count("PUT /uploads/{id}/parts/{n}") > 0; }, [] {}, 60s));
  ASSERT_NO_FATAL_FAILURE(leave());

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

// A Safe download under way has the first part of the decrypted file in its part file; every
// way out removes it, so that nothing decrypted stays behind.
TEST_P(ProgramEnd, RemovesThePartFileOfTheSafeDownloadUnderWay) {
  const HeldSafeFile file = held_safe_file();

  ASSERT_NO_FATAL_FAILURE(start_bridge());
  auto downloading = download_from_safe(file);
  ASSERT_TRUE(eventually([&] { return part_file_holds_first_chunk(safe_folder, kSafeName); }, [] {}, 60s));
  ASSERT_NO_FATAL_FAILURE(leave());
  EXPECT_EQ(downloading.get(), json());  // the call ended with the program

  EXPECT_EQ(names_in(safe_folder), std::set<std::string>());
}

const char* name_of(WayOut way) {
  switch (way) {
    case WayOut::TrayQuit: return "TrayQuit";
    case WayOut::StopSignal: return "StopSignal";
    case WayOut::HangUp: return "HangUp";
    case WayOut::Update: return "Update";
    case WayOut::Kill: return "Kill";
  }
  return "";
}
void PrintTo(WayOut way, std::ostream* out) { *out << name_of(way); }

std::string way_name(const ::testing::TestParamInfo<WayOut>& way) { return name_of(way.param); }

INSTANTIATE_TEST_SUITE_P(EveryWayOut, ProgramEnd,
                         ::testing::Values(WayOut::TrayQuit, WayOut::StopSignal, WayOut::HangUp, WayOut::Update),
                         way_name);

// Downloads that write into the user's folders at once: a sync download onto a disk mounted
// inside the sync folder, whose part file lies beside its target, and a Safe download. Both are
// held by the server after their first bytes. Synchronisation runs here.
class DownloadsUnderWay : public ProgramEnd {
 protected:
  void SetUp() override {
    ProgramEnd::SetUp();
    server.clear_faults();
  }
};

// No part file outlives the program, whatever way it ends: the clean ways remove them, and the
// next start removes what a crash left. The user's own files of such names stay.
TEST_P(DownloadsUnderWay, LeaveNoPartFileByTheNextStart) {
  const fs::path mounted = home / "Orvella" / "Диск 2";
  fs::create_directories(mounted);
  auto mount = Mount::ext4(root.path() / "disk.img", mounted);
  if (!mount) GTEST_SKIP() << mount.error();
  const auto personal = devserver::TreeKey::personal(kEmail);
  const std::int64_t node =
      server.create_file(personal, server.create_folder(personal, std::nullopt, "Диск 2").value(), "big.bin",
                         std::string(1 << 20, 'b'))
          .value();
  const std::string sync_part = ".orvella-" + std::to_string(node) + "-" +
                                std::to_string(server.node(node)->version_id.value()) + ".part.tmp";
  constexpr std::size_t kSyncHeldAfter = 64 * 1024;
  server.add_fault({.method = "GET",
                    .path_prefix = "/nodes/" + std::to_string(node) + "/download",
                    .action = devserver::FaultAction::Hold,
                    .cut_after = kSyncHeldAfter});
  const HeldSafeFile file = held_safe_file();
  const fs::path& folder = safe_folder;
  // The user's files of part-like names: a file, a link to it and a second name of it.
  write_file(folder / ".заметка.txt.orvella-part", "the user's");
  fs::create_symlink(".заметка.txt.orvella-part", folder / ".ссылка.txt.orvella-part");
  fs::create_hard_link(folder / ".заметка.txt.orvella-part", folder / ".копия.txt.orvella-part");
  write_file(mounted / ".orvella-1-1.part.tmp", "the user's");
  const std::set<std::string> users = names_in(folder);

  ASSERT_NO_FATAL_FAILURE(start_bridge());
  auto downloading = download_from_safe(file);
  const auto sync_part_size = [&] {
    std::error_code error;
    return fs::file_size(mounted / sync_part, error);
  };
  const auto both_under_way = [&] {
    return part_file_holds_first_chunk(folder, kSafeName) && sync_part_size() == kSyncHeldAfter;
  };
  ASSERT_TRUE(eventually(both_under_way, [] {}, 60s));
  ASSERT_NO_FATAL_FAILURE(leave());
  EXPECT_EQ(downloading.get(), json());  // the call ended with the program
  if (GetParam() == WayOut::Kill) {
    EXPECT_NE(names_in(folder), users) << "a crash removes nothing";
    EXPECT_TRUE(fs::exists(mounted / sync_part)) << "a crash removes nothing";
  } else {
    EXPECT_EQ(names_in(folder), users);
    EXPECT_EQ(names_in(mounted), (std::set<std::string>{".orvella-1-1.part.tmp", "lost+found"}));
  }

  // The start clears what a crash left on threads of its own, while it goes on.
  bridge.emplace(ORVELLA_HEADLESS_EXE, environment());
  EXPECT_TRUE(eventually([&] { return names_in(folder) == users; }, [] {}, 60s));
  EXPECT_EQ(read_file(folder / ".заметка.txt.orvella-part"), "the user's");
  const std::set<std::string> on_disk = {".orvella-1-1.part.tmp", "lost+found"};
  EXPECT_TRUE(eventually([&] { return names_in(mounted) == on_disk; }, [] {}, 60s));
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, DownloadsUnderWay,
                         ::testing::Values(WayOut::TrayQuit, WayOut::StopSignal, WayOut::HangUp, WayOut::Update,
                                           WayOut::Kill),
                         way_name);

// A Safe download onto a FUSE folder whose daemon stops answering, as a network mount's does
// when its server goes away.
class UnansweringFolder : public ProgramEnd {
 protected:
  void SetUp() override {
    ProgramEnd::SetUp();
    fs::create_directories(backing);
    fs::create_directories(safe_folder);
    auto mounted = DaemonMount::bindfs(backing, safe_folder);
    if (!mounted) GTEST_SKIP() << mounted.error();
    fuse = std::move(*mounted);
  }

  const fs::path backing = root.path() / "backing";
  std::unique_ptr<DaemonMount> fuse;  // let go before the bridges, so that none waits on it
};

// Whether the process has ended: gone, or a zombie whose exit the kernel still holds while it
// closes the files the process had open on a folder that does not answer.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t after_name = text.rfind(") ");
  return after_name == std::string::npos || text[after_name + 2] == 'Z';
}

// Whatever way the program ends while the folder does not answer, it ends, leaving the part
// file and its record; the next start answers at once, and once the folder answers again the
// part file goes.
TEST_P(UnansweringFolder, HoldsNeitherTheEndNorTheNextStart) {
  const HeldSafeFile file = held_safe_file();
  ASSERT_NO_FATAL_FAILURE(start_bridge());
  auto downloading = download_from_safe(file);
  ASSERT_TRUE(eventually([&] { return part_file_holds_first_chunk(safe_folder, kSafeName); }, [] {}, 60s));
  if (GetParam() == WayOut::Kill) {
    ASSERT_NO_FATAL_FAILURE(leave());
    fuse->stop();
  } else {
    fuse->stop();
    const pid_t pid = bridge->process().pid();
    ASSERT_NO_FATAL_FAILURE(leave(Wait::No));
    ASSERT_TRUE(eventually([&] { return ended(pid); }, [] {}, 60s))
        << "the program did not end while the folder did not answer";
    // The kernel finishes the exit once the folder answers the closing of the part file.
    fuse->resume();
    EXPECT_EQ(bridge->process().wait_exit(30s), 0);
    fuse->stop();
  }
  EXPECT_EQ(downloading.get(), json());
  EXPECT_EQ(names_in(backing).size(), 1u) << "the part file stays while its folder does not answer";

  bridge.emplace(ORVELLA_HEADLESS_EXE, environment(), 60s);
  ASSERT_EQ(bridge->invoke("update_state")["ok"], true) << "the program did not answer";
  fuse->resume();
  EXPECT_TRUE(eventually([&] { return names_in(backing).empty(); }, [] {}, 60s));
}

// The tray's quit ends the program as a stop signal does, but its call waits for an answer
// that the ended program's connection, closed only once the folder answers, never gives.
INSTANTIATE_TEST_SUITE_P(EveryWayOut, UnansweringFolder,
                         ::testing::Values(WayOut::StopSignal, WayOut::HangUp, WayOut::Kill),
                         way_name);

}  // namespace
}  // namespace orvella::test
