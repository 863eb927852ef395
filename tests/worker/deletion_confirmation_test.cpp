// A deletion on the disk confirmed while the sync worker runs, against the reference server and a
// real sync folder: the item deleted on the computer is put back there, or deleted or moved on the
// disk by another computer, before the last code. The commands go through the dispatcher as the
// page sends them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/test_support.hpp"
#include "app/command_fixture.hpp"
#include "engine/worker.hpp"
#include "support/eventually.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kName = "отчёт.txt";
const std::string kFirst = "первая версия\n";
const std::string kBack = "«отчёт.txt» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.";
const std::string kGone = "«отчёт.txt» уже удалили или переместили на диске. Удалять больше нечего.";
const std::string kChanged =
    "«отчёт.txt» изменили на диске после того, как вы начали удаление. Удаление отменено, на диске ничего не удалено.";

// Regular files under the folder, the service folders left out, relative and sorted.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".orvella") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out.push_back(fs::relative(it->path(), folder).string());
    }
  }
  std::ranges::sort(out);
  return out;
}

// A sync folder holding one file on the disk, synced by the real worker; the file is then
// deleted on the computer (moved out of the folder, as into the Trash) and a deletion on the disk
// is asked for and its password given, so that one code is left.
class DeletionWithSyncTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    folder = dir.path() / "Облако";
    away = dir.path() / "Корзина";
    fs::create_directories(folder);
    fs::create_directories(away);
    write_file(folder / kName, kFirst);
    log_in();
    ASSERT_TRUE(call("set_folder", {{"folder", folder.string()}}).has_value());
    worker = std::jthread([this](std::stop_token stop) {
      engine_loop(wake.sender, wake.receiver, core.shared, {.wait = 30s, .pause = 50ms}, std::move(stop));
    });
    ASSERT_TRUE(settled(json::array())) << "the file was not sent up";
    const auto node = server.node_at(devserver::TreeKey::personal(kEmail), kName);
    ASSERT_TRUE(node);
    node_id = node->id;

    fs::rename(folder / kName, away / kName);
    ASSERT_TRUE(settled({{{"path", kName}, {"kind", "file"}}})) << "the deletion was not listed";
    const auto started = call("delete_remote", {{"paths", {kName}}});
    ASSERT_TRUE(started.has_value()) << started.error();
    id = (*started)["id"];
    const auto password = answer("password", kPassword);
    ASSERT_TRUE(password.has_value()) << password.error();
  }

  void TearDown() override {
    server.release_held();
    server.clear_faults();
    worker.request_stop();
    worker.join();
    CommandTest::TearDown();
  }

  std::expected<json, std::string> answer(const std::string& factor, const std::string& code) {
    return call("submit_factor", {{"id", id}, {"factor", factor}, {"code", code}});
  }

  // Whether a pass has ended with nothing left to do, the pending list being `pending`: the
  // worker is woken until then.
  bool settled(const json& pending) {
    return eventually(
        [&] {
          const Status now = status();
          json listed = json::array();
          for (const auto& item : now.pending) listed.push_back({{"path", item.path}, {"kind", item.kind}});
          return now.state == "idle" && listed == pending;
        },
        [&] { wake.sender.send(); }, 60s);
  }

  // What the user's Trash holds.
  static std::vector<std::string> trashed() {
    const fs::path files = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
    std::vector<std::string> out;
    if (fs::exists(files)) {
      for (const auto& item : fs::directory_iterator(files)) out.push_back(item.path().filename().string());
    }
    return out;
  }

  fs::path folder;
  fs::path away;
  std::int64_t node_id = 0;
  std::string id;
  std::jthread worker;
};

struct PutBack {
  std::string name{};
  bool paused = false;                     // sync paused before the file is put back
  std::optional<devserver::Fault> held{};  // a request where the pass is held, unfinished, meanwhile
  std::optional<std::string> written{};    // written again with these bytes; none: restored
  std::string endpoint_reached{};          // the code is sent once the pass has made this request
};

void PrintTo(const PutBack& c, std::ostream* out) { *out << c.name; }

class PutBackTest : public DeletionWithSyncTest, public ::testing::WithParamInterface<PutBack> {};

// The last code comes before any pass has recorded that the file is back: the computer itself
// is looked at, so the code is refused, the confirmation withdrawn, and the disk keeps the file
// under its name, as it is on the computer, with no conflict copy and nothing in the Trash.
TEST_P(PutBackTest, TheLastCodeIsRefusedAndTheFileKept) {
  const PutBack& c = GetParam();
  if (c.paused) {
    ASSERT_TRUE(call("pause", {{"paused", true}}).has_value());
  }
  if (c.held) server.add_fault(*c.held);
  server.reset_counts();
  if (c.written) {
    // Saved as programs save: written beside, then put in place at once.
    write_file(away / "новая версия", *c.written);
    fs::rename(away / "новая версия", folder / kName);
  } else {
    fs::rename(away / kName, folder / kName);  // restored with its bytes and time
  }
  if (!c.endpoint_reached.empty()) {
    ASSERT_TRUE(eventually([&] { return server.request_count(c.endpoint_reached) > 0; }, [] {}, 60s));
  }

  const auto refused = answer("email", devserver::kEmailCode);
  ASSERT_FALSE(refused.has_value()) << refused->dump();
  EXPECT_EQ(refused.error(), kBack);
  // The page, withdrawing on its own once the list changes, hears nothing more.
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));

  if (c.paused) {
    ASSERT_TRUE(call("pause", {{"paused", false}}).has_value());
  }
  server.release_held();
  const std::string contents = c.written.value_or(kFirst);
  ASSERT_TRUE(settled(json::array()));
  ASSERT_TRUE(eventually([&] { return server.contents(node_id) == contents; }, [&] { wake.sender.send(); }, 60s));
  const auto node = server.node(node_id);
  EXPECT_FALSE(node->deleted);
  EXPECT_EQ(node->path, kName);
  EXPECT_EQ(server.live_nodes(devserver::TreeKey::personal(kEmail)).size(), 1u);
  EXPECT_EQ(files_in(folder), std::vector<std::string>{kName});
  EXPECT_EQ(read_file(folder / kName), contents);
  EXPECT_EQ(trashed(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PutBackTest,
    ::testing::Values(
        PutBack{.name = "PausedRestored", .paused = true},
        PutBack{.name = "PausedWrittenAgain", .paused = true, .written = "вторая версия\n"},
        PutBack{.name = "RightAwayRestored",
                .held = devserver::Fault{.method = "GET", .path_prefix = "/sync/changes", .action = devserver::FaultAction::Hold},
                .endpoint_reached = "GET /sync/changes"},
        PutBack{.name = "WhileItsNewVersionUploads",
                .held = devserver::Fault{.method = "PUT", .path_prefix = "/uploads/", .action = devserver::FaultAction::Hold},
                .written = std::string(3 << 20, 'x'),
                .endpoint_reached = "PUT /uploads/{id}/parts/{n}"}),
    [](const auto& test) { return test.param.name; });

class GoneFromDiskTest : public DeletionWithSyncTest, public ::testing::WithParamInterface<bool> {};

// Another computer deletes the file on the disk, or moves it there: once a pass has taken that
// in, the last code is refused, and the reason given is that, not a return to the computer. The
// moved file stays on the disk where it went, and on the computer.
TEST_P(GoneFromDiskTest, TheLastCodeIsRefusedSayingSo) {
  const bool moved = GetParam();
  if (moved) {
    const auto archive = server.create_folder(devserver::TreeKey::personal(kEmail), std::nullopt, "Архив");
    ASSERT_TRUE(archive);
    ASSERT_TRUE(server.move_node(node_id, *archive, kName));
  } else {
    ASSERT_TRUE(server.delete_node(node_id));
  }
  ASSERT_TRUE(settled(json::array()));

  const auto refused = answer("email", devserver::kEmailCode);
  ASSERT_FALSE(refused.has_value()) << refused->dump();
  EXPECT_EQ(refused.error(), kGone);
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));
  if (moved) {
    EXPECT_FALSE(server.node(node_id)->deleted);
    EXPECT_EQ(server.node(node_id)->path, "Архив/" + kName);
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"Архив/" + kName});
  }
}

INSTANTIATE_TEST_SUITE_P(OnTheDisk, GoneFromDiskTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Moved" : "Deleted"; });

struct ChangedOnDisk {
  std::string name{};
  bool paused = false;
  bool moved = false;  // moved into a folder; else given a new version
};

void PrintTo(const ChangedOnDisk& c, std::ostream* out) { *out << c.name; }

class ChangedOnDiskTest : public DeletionWithSyncTest, public ::testing::WithParamInterface<ChangedOnDisk> {};

// Another computer moves the file on the disk, or saves a new version of it, and the last code
// comes before any pass here has heard of it: sync paused, or running between two passes. The
// disk is asked before the code goes: the confirmation is withdrawn saying why, the disk keeps
// the file where the other computer left it, with its bytes, and the next pass brings a moved
// file to its new place here, while a newer one stays listed as deleted here.
TEST_P(ChangedOnDiskTest, TheLastCodeIsRefusedSayingWhy) {
  const ChangedOnDisk& c = GetParam();
  const std::string second = "вторая версия с другого компьютера\n";
  if (c.paused) {
    ASSERT_TRUE(call("pause", {{"paused", true}}).has_value());
  }
  if (c.moved) {
    const auto archive = server.create_folder(devserver::TreeKey::personal(kEmail), std::nullopt, "Архив");
    ASSERT_TRUE(archive);
    ASSERT_TRUE(server.move_node(node_id, *archive, kName));
  } else {
    ASSERT_TRUE(server.add_version(node_id, second));
  }

  const auto refused = answer("email", devserver::kEmailCode);
  ASSERT_FALSE(refused.has_value()) << refused->dump();
  EXPECT_EQ(refused.error(), c.moved ? kGone : kChanged);
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));
  const auto node = server.node(node_id);
  EXPECT_FALSE(node->deleted);
  EXPECT_EQ(node->path, c.moved ? "Архив/" + kName : kName);
  EXPECT_EQ(server.contents(node_id), c.moved ? kFirst : second);

  if (c.paused) {
    ASSERT_TRUE(call("pause", {{"paused", false}}).has_value());
  }
  ASSERT_TRUE(settled(c.moved ? json::array() : json{{{"path", kName}, {"kind", "file"}}}));
  EXPECT_EQ(files_in(folder), c.moved ? std::vector<std::string>{"Архив/" + kName} : std::vector<std::string>{});
  EXPECT_FALSE(server.node(node_id)->deleted);
  EXPECT_EQ(trashed(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BeforeAPass, ChangedOnDiskTest,
                         ::testing::Values(ChangedOnDisk{"PausedMoved", true, true},
                                           ChangedOnDisk{"PausedNewVersion", true, false},
                                           ChangedOnDisk{"RunningMoved", false, true},
                                           ChangedOnDisk{"RunningNewVersion", false, false}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace orvella::test
