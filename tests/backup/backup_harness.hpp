// The scenario harness of computer backup: real source folders in a temporary directory, the
// real personal store, a fresh reference server on loopback with a logged-in device, and
// `Backup` with its wake channel. Cycles run on the test's thread through backup_cycle.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api.hpp"
#include "backup/backup.hpp"
#include "backup/backup_commands.hpp"
#include "backup/backup_worker.hpp"
#include "devserver.hpp"
#include "engine/shared.hpp"
#include "platform/transient_file.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_support.hpp"

namespace orvella::test {

namespace fs = std::filesystem;

inline const std::string kEmail = "ann@example.test";
inline const std::string kDevice = "ПК Анны";
inline const std::string kBackups = "Резервные копии компьютеров";

// Records what it is sent and, when `on_event` is set, first hands each event to it on the
// sending thread: a test acts at a chosen point of a run (after the first file's upload).
class HookedDesktop : public RecordingDesktop {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (on_event) on_event(event, payload);
    RecordingDesktop::emit(event, std::move(payload));
  }
  std::function<void(std::string_view event, const std::string& payload)> on_event;
};

class BackupScenario : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server.start().has_value());
    devserver::AccountSeed seed;
    seed.email = kEmail;
    seed.password = "secret";
    server.add_account(seed);
    api = new_api(server.base_url(), server.add_device(kEmail));
    auto store = open_store(temp.path() / "state.db");
    auto company = open_store(temp.path() / "company.db");
    ASSERT_TRUE(store && company);
    shared = std::make_shared<Shared>(desktop, std::move(*store), std::move(*company), api, Status{});
    backup = std::make_shared<Backup>(temp.path() / "backup-tmp", shared);
    backup->wake = wake.sender;
    keep_transient_records(temp.path() / "part-files");
    set_config(store_(), "device", kDevice);
    fs::create_directories(docs);
  }

  Store& store_() { return *shared->store; }

  // ---- the computer ----
  // Writes the file (creating its folders) with a modification time no earlier write shares.
  void write_at(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    touch(file);
  }
  void write(const std::string& relative, const std::string& contents) { write_at(docs / relative, contents); }
  void touch(const fs::path& file) {
    static auto stamp = fs::file_time_type::clock::now();
    stamp += std::chrono::seconds(1);
    fs::last_write_time(file, stamp);
  }

  // ---- sources ----
  // Adds the folder through the command body; gives its id.
  std::int64_t add(const fs::path& folder, const std::string& kind = "folder",
                   const std::optional<std::string>& name = std::nullopt) {
    const auto before = list_backup_sources(store_());
    const auto added = backup_add(*backup, folder.string(), kind, name);
    EXPECT_TRUE(added.has_value()) << added.error();
    const auto after = list_backup_sources(store_());
    EXPECT_EQ(after.size(), before.size() + 1);
    return after.empty() ? 0 : after.back().id;
  }
  BackupSource source(std::int64_t id) {
    auto row = get_backup_source(store_(), id);
    EXPECT_TRUE(row.has_value()) << id;
    return row.value_or(BackupSource{});
  }
  // Asks for a run of `id` and runs one cycle.
  void run(std::int64_t id) {
    run_backup_now(*backup, id);
    backup_cycle(*backup);
  }
  std::map<std::string, BackupFile> files(std::int64_t id) {
    std::map<std::string, BackupFile> out;
    for (auto& file : list_backup_files(store_(), id)) out.emplace(file.path, file);
    return out;
  }

  // ---- the disk ----
  devserver::TreeKey personal() const { return devserver::TreeKey::personal(kEmail); }
  // Files (with their contents) and folders below the source's folder on the disk.
  std::map<std::string, std::string> disk(const std::string& name) const {
    const std::string base = kBackups + "/" + kDevice + "/" + name;
    std::map<std::string, std::string> out;
    for (const auto& node : server.live_nodes(personal())) {
      if (!node.path.starts_with(base + "/")) continue;
      out[node.path.substr(base.size() + 1)] = node.folder ? "<folder>" : server.contents(node.id).value_or("");
    }
    return out;
  }
  std::optional<devserver::NodeInfo> disk_node(const std::string& path) const {
    return server.node_at(personal(), kBackups + "/" + kDevice + "/" + path);
  }
  std::int64_t uploads() const { return server.request_count("POST /uploads"); }

  // ---- events ----
  std::vector<nlohmann::json> backup_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& payload : desktop.payloads("backup")) out.push_back(nlohmann::json::parse(payload));
    return out;
  }

  TempFolder temp{disk_base()};
  fs::path docs = temp.path() / "Docs";
  devserver::DevServer server;
  HookedDesktop desktop;
  Api api;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Backup> backup;
  WakeChannel wake = WakeChannel::create();
};

}  // namespace orvella::test
