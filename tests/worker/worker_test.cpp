// The sync worker against the reference server on loopback, with a real sync folder in a
// temporary directory and shortened waits. Assertions wait on "status" events with a deadline.
#include "engine/worker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/endpoints.hpp"
#include "api/test_support.hpp"
#include "app/sync_commands.hpp"
#include "devserver.hpp"
#include "engine/shared.hpp"
#include "engine/status_texts.hpp"
#include "engine/tree_names.hpp"
#include "platform/credentials.hpp"
#include "platform/device_token.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"
#include "support/eventually.hpp"
#include "support/private_mounts.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_support.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using devserver::DevServer;
using devserver::FaultAction;
using devserver::TreeKey;

constexpr const char* kEmail = "ann@example.org";
constexpr const char* kCompanyEmail = "bob@example.org";
constexpr const char* kCompany = "Ромашка";

// A wait the worker only ends early when woken: the watcher or the test must wake it.
constexpr EngineTimings kWakeOnly{.wait = 30s, .pause = 50ms};
constexpr EngineTimings kShort{.wait = 200ms, .pause = 50ms};
constexpr auto kDeadline = 10s;

void write_file(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// "HH:MM" with hours 00-23.
bool is_hours_minutes(const std::string& text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return text.size() == 5 && digit(0) && digit(1) && text[2] == ':' && digit(3) && digit(4) &&
         text.substr(0, 2) <= "23" && text[3] <= '5';
}

class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_credential_store(memory_credential_store()); }

  void SetUp() override {
    folder_ = dir_ / "Orvella";
    fs::create_directory(folder_);
    ASSERT_TRUE(server_.start());
    server_.add_account({.email = kEmail, .password = "secret", .name = "Анна"});
    server_.add_account({.email = kCompanyEmail, .password = "secret", .name = "Борис", .company = kCompany});
  }

  void TearDown() override {
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
    server_.stop();
  }

  // Builds Shared for a device of `email` on the server at `server_url` (default: ours).
  void build(const std::string& email = kEmail, std::optional<std::string> server_url = {}) {
    token_ = server_.add_device(email);
    auto store = open_store(dir_ / "state.db");
    auto company_store = open_store(dir_ / "company.db");
    ASSERT_TRUE(store && company_store);
    set_config(**store, "folder", folder_.string());
    const std::string url = server_url.value_or(server_.base_url());
    Status status{.state = "syncing", .folder = folder_.string(), .server = url};
    shared_ = std::make_shared<Shared>(desktop_, std::move(*store), std::move(*company_store),
                                       new_api(url, token_), std::move(status));
  }

  void start(EngineTimings timings = kShort) {
    if (!shared_) build();
    worker_ = std::jthread([this, timings](std::stop_token stop) {
      engine_loop(channel_.sender, channel_.receiver, shared_, timings, std::move(stop));
    });
  }

  void wake() const { channel_.sender.send(); }

  std::vector<json> statuses() const {
    std::vector<json> out;
    for (const std::string& payload : desktop_.payloads("status")) out.push_back(json::parse(payload));
    return out;
  }
  // How many "status" events were sent so far: the start of a later wait.
  std::size_t mark() const { return desktop_.payloads("status").size(); }

  // The first status sent at or after `from` that satisfies `match`, waiting up to `limit`.
  std::optional<json> wait_status(const std::function<bool(const json&)>& match, std::size_t from = 0,
                                  std::chrono::milliseconds limit = kDeadline) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      const std::vector<json> all = statuses();
      for (std::size_t i = from; i < all.size(); ++i) {
        if (match(all[i])) return all[i];
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  std::optional<json> wait_state(const std::string& state, std::size_t from = 0,
                                 std::chrono::milliseconds limit = kDeadline) const {
    return wait_status([&](const json& s) { return s["state"] == state; }, from, limit);
  }
  std::size_t count_state(const std::string& state, std::size_t from = 0) const {
    std::size_t n = 0;
    const std::vector<json> all = statuses();
    for (std::size_t i = from; i < all.size(); ++i) n += all[i]["state"] == state;
    return n;
  }

  // A company entry deleted on the computer: it shows in the pending list without a pass
  // touching it as long as the account has no company.
  void plant_missing_company_entry(const std::string& path) {
    put_entry(*shared_->company_store, path, 99, "file", 1, std::string(64, 'a'), 3, 0);
    mark_entry(*shared_->company_store, path, true, false);
  }

  test::TempFolder temp_;
  const fs::path dir_ = temp_.path();
  fs::path folder_;
  DevServer server_;
  test::RecordingDesktop desktop_;
  std::string token_;
  std::shared_ptr<Shared> shared_;
  WakeChannel channel_ = WakeChannel::create();
  std::jthread worker_;
};

TEST_F(WorkerTest, CyclePublishesSyncingThenIdleWithTheTime) {
  build();
  update_status(*shared_, [](Status& s) { s.detail = "прежняя ошибка"; });
  start();

  const auto syncing = wait_state("syncing", 1);
  ASSERT_TRUE(syncing);
  EXPECT_EQ((*syncing)["message"], kMessageSyncing);
  EXPECT_EQ((*syncing)["detail"], "прежняя ошибка");  // a cycle's start leaves the detail alone

  const auto idle = wait_state("idle");
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["message"], kMessageAllSynced);
  EXPECT_EQ((*idle)["detail"], "");
  EXPECT_EQ((*idle)["pending"], json::array());
  EXPECT_EQ((*idle)["company"], nullptr);
  ASSERT_TRUE((*idle)["last_sync"].is_string());
  EXPECT_TRUE(is_hours_minutes((*idle)["last_sync"].get<std::string>())) << (*idle)["last_sync"];

  // With the short wait, the next cycle comes by itself.
  EXPECT_TRUE(wait_state("syncing", mark()));
}

TEST_F(WorkerTest, PendingItemsShowThatDeletedItemsAreKeptOnTheDisk) {
  build();
  plant_missing_company_entry("Смета.xlsx");
  start();

  const auto idle = wait_state("idle");
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["message"], kMessagePendingLeft);
  EXPECT_EQ((*idle)["pending"], json::parse(R"([{"path":"Файлы компании/Смета.xlsx","kind":"file"}])"));
}

TEST_F(WorkerTest, ServerRejectingTheDeviceSignsItOut) {
  build();
  ASSERT_TRUE(device_token_entry()->set(token_));
  plant_missing_company_entry("Смета.xlsx");
  update_status(*shared_, [](Status& s) { s.pending = {{"прежнее.txt", "file"}}; });
  sign_out_device(*copy_api(*shared_));  // the server forgets the device: every call is 401
  start();

  const auto login = wait_state("login");
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)["message"], kMessageSignedOut);
  EXPECT_EQ((*login)["detail"], "");
  EXPECT_EQ((*login)["pending"], json::parse(R"([{"path":"прежнее.txt","kind":"file"}])"));
  EXPECT_FALSE(copy_api(*shared_));
  EXPECT_FALSE(device_token_entry()->get());

  // Signed out, the worker skips its cycles and publishes nothing.
  const std::size_t after = mark();
  wake();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(mark(), after);
}

TEST_F(WorkerTest, RejectionOfAnOldDeviceLeavesANewerLoginAlone) {
  build();
  ASSERT_TRUE(device_token_entry()->set(token_));
  server_.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = FaultAction::Delay, .delay = 600ms});
  start(kWakeOnly);
  ASSERT_TRUE(wait_status([](const json& s) { return s["message"] == kMessageSyncing; }));

  // While the cycle's first request waits, the user signs out and logs in again.
  sign_out_device(*copy_api(*shared_));
  const std::string new_token = server_.add_device(kEmail);
  ASSERT_TRUE(device_token_entry()->set(new_token));
  {
    std::lock_guard lock(shared_->api_mutex);
    shared_->api = new_api(server_.base_url(), new_token);
  }
  wake();

  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(count_state("login"), 0u);
  ASSERT_TRUE(copy_api(*shared_));
  EXPECT_EQ(copy_api(*shared_)->token, new_token);
  EXPECT_EQ(device_token_entry()->get(), new_token);
}

// The rest of the sync folder still syncs; the status names what was left out.
TEST_F(WorkerTest, CompanyFolderThatCannotBeMadeIsSkippedAndNamed) {
  build(kCompanyEmail);
  write_file(folder_ / std::string(kCompanyFolder), "a file in the way");
  start(kWakeOnly);

  const auto done = wait_state("idle");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["message"], kMessageSomeSkipped);
  EXPECT_EQ((*done)["detail"], "Пропущено: Файлы компании (файл и папка с одним именем)");
}

// The detail names the first five items skipped and counts the rest; every other file syncs.
TEST_F(WorkerTest, SkippedItemsAreNamedInTheDetail) {
  build();
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    ASSERT_TRUE(server_.create_file(TreeKey::personal(kEmail), std::nullopt, name, "disk").has_value());
    fs::create_symlink(outside / name, folder_ / name);
  }
  ASSERT_TRUE(server_.create_file(TreeKey::personal(kEmail), std::nullopt, "g", "disk").has_value());
  start(kWakeOnly);

  const auto done = wait_state("idle");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["message"], kMessageSomeSkipped);
  EXPECT_EQ((*done)["detail"],
            "Пропущено: a (путь идёт через ссылку); b (путь идёт через ссылку); c (путь идёт через ссылку); "
            "d (путь идёт через ссылку); e (путь идёт через ссылку); и ещё 1");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_regular_file(folder_ / "g"));
}

// A disk unplugged from its folder inside the sync folder is named as not connected, by the
// program started again meanwhile too, and syncs as before once it is back.
TEST_F(WorkerTest, AnUnpluggedDiskInsideIsNamedUntilItIsBack) {
  if (const auto reason = test::mounts_unavailable()) GTEST_SKIP() << *reason;
  const fs::path place = folder_ / "Диск2";
  fs::create_directory(place);
  const fs::path image = dir_ / "disk.img";
  auto mounted = test::Mount::ext4(image, place);
  if (!mounted) GTEST_SKIP() << mounted.error();
  std::optional<test::Mount> plugged(std::move(*mounted));
  write_file(place / "a.txt", "a");
  build();
  start(kWakeOnly);
  const auto synced = wait_state("idle");
  ASSERT_TRUE(synced);
  ASSERT_EQ((*synced)["message"], kMessageAllSynced);

  const auto unplugged_named = [&](std::size_t from) {
    const auto named = wait_state("idle", from);
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)["message"], kMessageSomeSkipped);
    EXPECT_EQ((*named)["detail"], "Не подключён диск: Диск2");
    EXPECT_EQ((*named)["pending"], json::array());
    EXPECT_TRUE(fs::is_empty(place));
  };
  plugged.reset();
  const std::size_t unplugged = mark();
  wake();
  unplugged_named(unplugged);
  worker_.request_stop();
  worker_.join();
  shared_.reset();
  build();
  const std::size_t restarted = mark();
  start(kWakeOnly);
  unplugged_named(restarted);

  auto again = test::Mount::again(image, place);
  ASSERT_TRUE(again.has_value()) << again.error();
  plugged.emplace(std::move(*again));
  const std::size_t before = mark();
  wake();
  const auto back = wait_state("idle", before);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["message"], kMessageAllSynced);
  EXPECT_EQ((*back)["detail"], "");
}

struct FailureCase {
  std::string name;
  std::optional<devserver::Fault> fault;  // none: the server's port is closed
  std::string state;
  std::string message;
  std::string detail_prefix;  // "{url}" stands for the server's address
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WorkerFailureTest : public WorkerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WorkerFailureTest, FailureOfThePersonalPullBecomesTheStatus) {
  const FailureCase& c = GetParam();
  std::string url = server_.base_url();
  if (c.fault) {
    server_.add_fault(*c.fault);
    build();
  } else {
    DevServer closed;
    ASSERT_TRUE(closed.start());
    url = closed.base_url();
    closed.stop();
    build(kEmail, url);
  }
  plant_missing_company_entry("Смета.xlsx");
  start(kWakeOnly);

  const auto outcome = wait_status([](const json& s) { return s["state"] != "syncing"; });
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["state"], c.state);
  EXPECT_EQ((*outcome)["message"], c.message);
  std::string prefix = c.detail_prefix;
  if (const auto at = prefix.find("{url}"); at != std::string::npos) prefix.replace(at, 5, url);
  EXPECT_EQ((*outcome)["detail"].get<std::string>().substr(0, prefix.size()), prefix);
  EXPECT_EQ((*outcome)["pending"], json::parse(R"([{"path":"Файлы компании/Смета.xlsx","kind":"file"}])"));
  EXPECT_EQ((*outcome)["last_sync"], nullptr);
  EXPECT_EQ(server_.request_count("GET /sync/company/changes"), 0);
  EXPECT_TRUE(copy_api(*shared_));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WorkerFailureTest,
    ::testing::Values(
        FailureCase{"closed_connection",
                    devserver::Fault{.method = "GET", .path_prefix = "/sync/changes", .action = FaultAction::Close},
                    "offline", std::string(kMessageOffline), "error sending request for url ({url}/api/v1/sync/changes"},
        FailureCase{"closed_port", std::nullopt, "offline", std::string(kMessageOffline),
                    "error sending request for url ({url}/api/v1/sync/changes"},
        FailureCase{"server_error",
                    devserver::Fault{.method = "GET",
                                     .path_prefix = "/sync/changes",
                                     .status = 503,
                                     .body = R"({"detail":"Диск на обслуживании"})"},
                    "error", std::string(kMessageSyncFailed), "Диск на обслуживании"},
        FailureCase{"code_required",
                    devserver::Fault{.method = "GET", .path_prefix = "/sync/changes", .status = 428},
                    "error", std::string(kMessageSyncFailed), "Введите код из приложения"}),
    [](const auto& test) { return test.param.name; });

TEST_F(WorkerTest, MissingFolderFailsEveryCycleAndWatchingResumesWhenItIsBack) {
  start(kWakeOnly);
  ASSERT_TRUE(wait_state("idle"));

  // The deleted root is reported by the watcher, which wakes the worker.
  std::size_t from = mark();
  fs::remove_all(folder_);
  const std::string unavailable = folder_unavailable_text(folder_.string());
  const auto failed = wait_state("error", from);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["message"], kMessageSyncFailed);
  EXPECT_EQ((*failed)["detail"], unavailable);
  EXPECT_EQ(count_state("syncing", from), 0u);

  from = mark();
  wake();
  const auto again = wait_state("error", from);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["detail"], unavailable);

  from = mark();
  fs::create_directory(folder_);
  wake();
  ASSERT_TRUE(wait_state("idle", from));

  // The watcher was made again for the folder that came back.
  from = mark();
  write_file(folder_ / "заметка.txt", "hello");
  EXPECT_TRUE(wait_state("syncing", from, 2s));
}

TEST_F(WorkerTest, FileSavedInTheFolderWakesTheWorkerButTheServiceFolderDoesNot) {
  start(kWakeOnly);
  ASSERT_TRUE(wait_state("idle"));

  const std::size_t from = mark();
  write_file(folder_ / std::string(kServiceFolder) / "tmp" / "5-7.part", "partial");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(mark(), from);

  write_file(folder_ / "отчёт.txt", "report");
  EXPECT_TRUE(wait_state("syncing", from, 2s));
}

TEST_F(WorkerTest, WakesDuringACycleLeadToExactlyOneMoreCycle) {
  server_.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = FaultAction::Delay, .delay = 700ms});
  start(kWakeOnly);
  ASSERT_TRUE(wait_state("syncing"));
  for (int i = 0; i < 10; ++i) wake();

  const auto first_idle = wait_state("idle");
  ASSERT_TRUE(first_idle);
  const std::size_t after_first = mark();
  ASSERT_TRUE(wait_state("idle", after_first));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(count_state("idle"), 2u);
  EXPECT_EQ(server_.request_count("GET /sync/changes"), 4);  // two pulls per cycle
}

TEST_F(WorkerTest, LostCompanyResetsTheCompanyStoreOnce) {
  build(kCompanyEmail);
  ASSERT_TRUE(server_.create_folder(TreeKey::of_company(kCompany), std::nullopt, "Проект"));
  start(kWakeOnly);

  const auto with_company = wait_state("idle");
  ASSERT_TRUE(with_company);
  EXPECT_EQ((*with_company)["company"], kCompany);
  EXPECT_NE(get_cursor(*shared_->company_store), 0);
  EXPECT_TRUE(fs::is_directory(folder_ / std::string(kCompanyFolder) / "Проект"));

  // The next two cycles hear that the account has no company.
  server_.add_fault({.method = "GET", .path_prefix = "/sync/company/changes", .times = 2, .status = 404});
  std::size_t from = mark();
  wake();
  const auto lost = wait_state("idle", from);
  ASSERT_TRUE(lost);
  EXPECT_EQ((*lost)["company"], nullptr);
  EXPECT_EQ(get_cursor(*shared_->company_store), 0);
  EXPECT_TRUE(load_entries(*shared_->company_store).empty());
  EXPECT_TRUE(fs::is_directory(folder_ / std::string(kCompanyFolder) / "Проект"));  // local files stay

  // With the cursor at 0 the store is not reset again: what it holds now survives.
  plant_missing_company_entry("Проект");
  from = mark();
  wake();
  const auto still_lost = wait_state("idle", from);
  ASSERT_TRUE(still_lost);
  EXPECT_EQ((*still_lost)["company"], nullptr);
  EXPECT_EQ((*still_lost)["pending"], json::parse(R"([{"path":"Файлы компании/Проект","kind":"file"}])"));
}

TEST_F(WorkerTest, ChangingTheFolderMovesTheWatcher) {
  const fs::path other = dir_ / "Другая";
  fs::create_directory(other);
  start(kWakeOnly);
  ASSERT_TRUE(wait_state("idle"));

  set_config(*shared_->store, "folder", other.string());
  std::size_t from = mark();
  wake();
  ASSERT_TRUE(wait_state("idle", from));

  from = mark();
  write_file(folder_ / "старое.txt", "old");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(mark(), from);

  write_file(other / "новое.txt", "new");
  EXPECT_TRUE(wait_state("syncing", from, 2s));
}

// The folder changed while a cycle runs: what that cycle would still write for the old folder
// is void and it reports nothing; the cycle set_folder asked for brings every file into the new
// folder, and nothing is listed as deleted on the computer.
TEST_F(WorkerTest, AFolderChangedDuringACycleIsSyncedAfreshByTheNext) {
  build();
  for (const char* name : {"a.txt", "b.txt"}) {
    ASSERT_TRUE(server_.create_file(TreeKey::personal(kEmail), std::nullopt, name, name));
  }
  server_.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = FaultAction::Delay, .delay = 500ms});
  start(kWakeOnly);
  ASSERT_TRUE(wait_status([](const json& s) { return s["message"] == kMessageSyncing; }));

  const fs::path other = dir_ / "Другая";
  const std::size_t from = mark();
  ASSERT_TRUE(set_folder(*shared_, other.string()));
  wake();
  const auto idle = wait_state("idle", from);
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["pending"], json::array());
  EXPECT_TRUE(fs::exists(other / "a.txt"));
  EXPECT_TRUE(fs::exists(other / "b.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "a.txt"));
}

// The company's files follow the folder too: none is taken for deleted on the computer.
TEST_F(WorkerTest, AnotherFolderGetsTheCompanyFilesToo) {
  build(kCompanyEmail);
  ASSERT_TRUE(server_.create_file(TreeKey::of_company(kCompany), std::nullopt, "Смета.xlsx", "смета"));
  start(kWakeOnly);
  ASSERT_TRUE(wait_state("idle"));
  ASSERT_TRUE(fs::exists(folder_ / std::string(kCompanyFolder) / "Смета.xlsx"));

  const fs::path other = dir_ / "Другая";
  const std::size_t from = mark();
  ASSERT_TRUE(set_folder(*shared_, other.string()));
  const auto idle = wait_state("idle", from);
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["pending"], json::array());
  EXPECT_EQ(test::read_file(other / std::string(kCompanyFolder) / "Смета.xlsx"), "смета");
}

TEST_F(WorkerTest, PausedLoggedOutOrWithoutFolderTheCycleIsSkipped) {
  build();
  shared_->paused = true;
  start();
  const auto quiet_after_wake = [&] {
    const std::size_t from = mark();
    wake();
    std::this_thread::sleep_for(500ms);
    return mark() == from;
  };
  EXPECT_TRUE(quiet_after_wake()) << "paused";

  const std::optional<Api> api = copy_api(*shared_);
  {
    std::lock_guard lock(shared_->api_mutex);
    shared_->api.reset();
  }
  shared_->paused = false;
  EXPECT_TRUE(quiet_after_wake()) << "logged out";

  delete_config(*shared_->store, "folder");
  {
    std::lock_guard lock(shared_->api_mutex);
    shared_->api = api;
  }
  EXPECT_TRUE(quiet_after_wake()) << "no folder";

  const std::size_t from = mark();
  set_config(*shared_->store, "folder", folder_.string());
  wake();
  EXPECT_TRUE(wait_state("idle", from));
}

// A sync folder replaced, after it was synced, by a link to the program's data, to a folder
// holding it or to the Trash: every cycle ends in the error state with the refusal's text
// and nothing there is read, sent or recorded, until the folder is a folder again.
TEST_F(WorkerTest, ARootReplacedByALinkToTheProgramsDataIsNotSynced) {
  const fs::path share = std::getenv("XDG_DATA_HOME");
  const fs::path data = share / "ru.orvella.desktop";
  const fs::path trash = share / "Trash";
  write_file(data / "state.db", "the program's state");
  write_file(data / "backup-tmp" / "copy.txt", "a backup's copy");
  write_file(trash / "files" / "old.txt", "trashed");
  write_file(folder_ / "notes.txt", "mine");
  build();
  start(kWakeOnly);
  ASSERT_TRUE(wait_state("idle"));
  ASSERT_TRUE(server_.node_at(TreeKey::personal(kEmail), "notes.txt"));
  const auto entries = load_entries(*shared_->store);
  const std::int64_t cursor = get_cursor(*shared_->store);

  const fs::path own = dir_ / "own";
  fs::rename(folder_, own);
  const std::string real_data = fs::canonical(data).string(), real_trash = fs::canonical(trash).string();
  const std::pair<fs::path, std::string> cases[] = {
      {data, "В этой папке лежат данные программы («" + real_data + "»). Выберите другую папку"},
      {share, "В этой папке лежат данные программы («" + real_data + "»). Выберите другую папку"},
      {data / "backup-tmp", "Эта папка внутри папки с данными программы («" + real_data + "»). Выберите другую папку"},
      {trash, "В этой папке лежит корзина («" + real_trash + "»). Выберите другую папку"},
  };
  server_.reset_counts();
  for (const auto& [target, detail] : cases) {
    fs::remove(folder_);
    fs::create_symlink(target, folder_);
    const std::size_t from = mark();
    wake();
    // A cycle that opened the link before it was changed may still report the one before.
    const auto refused = wait_status([&](const json& s) { return s["detail"] == detail; }, from);
    ASSERT_TRUE(refused) << target;
    EXPECT_EQ((*refused)["state"], "error");
    EXPECT_EQ((*refused)["message"], kMessageSyncFailed);
  }
  for (const auto& [endpoint, count] : server_.request_counts()) EXPECT_FALSE(endpoint.starts_with("POST")) << endpoint;
  EXPECT_EQ(server_.live_nodes(TreeKey::personal(kEmail)).size(), 1u);
  EXPECT_EQ(load_entries(*shared_->store), entries);
  EXPECT_EQ(get_cursor(*shared_->store), cursor);
  EXPECT_FALSE(fs::exists(data / std::string(kServiceFolder)));
  EXPECT_EQ(test::read_file(data / "state.db"), "the program's state");

  // Its own folder again: the next cycle syncs it as before.
  fs::remove(folder_);
  fs::rename(own, folder_);
  const std::size_t from = mark();
  wake();
  const auto idle = wait_state("idle", from);
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["pending"], json::array());
}

// The pause pressed while the pass's last request, the company pull after its last check for
// a pause, is on its way: the pass ends as it would, and its outcome keeps the pause that the
// command showed. Resuming syncs what changed meanwhile.
TEST_F(WorkerTest, APausePressedAsThePassEndsStandsUntilResumed) {
  build();
  plant_missing_company_entry("Смета.xlsx");  // only the outcome carries the fresh pending list
  server_.add_fault({.method = "GET", .path_prefix = "/sync/company/changes", .action = FaultAction::Hold});
  start(kWakeOnly);
  ASSERT_TRUE(test::eventually([&] { return server_.request_count("GET /sync/company/changes") == 1; }, [] {}));

  pause(*shared_, true);
  ASSERT_TRUE(wait_state("paused"));
  const std::size_t from = mark();
  server_.release_held();
  const auto outcome = wait_status([](const json& s) { return !s["pending"].empty(); }, from);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["state"], "paused");
  EXPECT_EQ((*outcome)["message"], kMessagePaused);
  EXPECT_EQ(statuses().back()["state"], "paused");
  EXPECT_EQ(current_state(*shared_).state, "paused");

  write_file(folder_ / "новое.txt", "new");
  const std::size_t resumed = mark();
  pause(*shared_, false);
  ASSERT_TRUE(wait_state("idle", resumed));
  EXPECT_TRUE(server_.node_at(TreeKey::personal(kEmail), "новое.txt"));
}

class WorkerStopTest : public WorkerTest, public ::testing::WithParamInterface<bool> {};

// A pass that finds the pause flag set stops; the status then shows the pause, unless the
// guard against a burst of local changes has put its warning up.
TEST_P(WorkerStopTest, PauseDuringAPassShowsPausedUnlessTheGuardWarned) {
  const bool guard = GetParam();
  build();
  ASSERT_TRUE(server_.create_file(TreeKey::personal(kEmail), std::nullopt, "a.txt", "abc"));
  plant_missing_company_entry("Смета.xlsx");
  update_status(*shared_, [](Status& s) { s.detail = "прежняя ошибка"; });
  server_.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = FaultAction::Delay, .delay = 500ms});
  start(kWakeOnly);
  ASSERT_TRUE(wait_status([](const json& s) { return s["message"] == kMessageSyncing; }));

  shared_->paused = true;
  if (guard) {
    update_status(*shared_, [](Status& s) {
      s.state = "warning";
      s.message = "Изменено сразу 51 файлов";
      s.detail = "Синхронизация приостановлена.";
    });
  }
  const auto outcome = wait_status([](const json& s) { return !s["pending"].empty(); });
  ASSERT_TRUE(outcome);
  if (guard) {
    EXPECT_EQ((*outcome)["state"], "warning");
    EXPECT_EQ((*outcome)["message"], "Изменено сразу 51 файлов");
    EXPECT_EQ((*outcome)["detail"], "Синхронизация приостановлена.");
  } else {
    EXPECT_EQ((*outcome)["state"], "paused");
    EXPECT_EQ((*outcome)["message"], kMessagePaused);
    EXPECT_EQ((*outcome)["detail"], "");
  }
  EXPECT_EQ((*outcome)["last_sync"], nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WorkerStopTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "guard_warning" : "pause"; });

}  // namespace
}  // namespace orvella
