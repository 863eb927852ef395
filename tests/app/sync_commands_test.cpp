// The folder, pause, restore and opener commands.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/sync_commands.hpp"
#include "command_fixture.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SyncCommandTest : public CommandTest {
 protected:
  void put(Store& store, const std::string& path, const char* kind = "file") {
    put_entry(store, path, static_cast<std::int64_t>(std::hash<std::string>{}(path) & 0xffff), kind, std::nullopt,
              std::nullopt, 0, 0);
  }
  // "path:missing:restore" of every entry, in path order.
  std::vector<std::string> marks(Store& store) {
    std::vector<std::string> out;
    for (const auto& [path, e] : load_entries(store)) {
      out.push_back(path + ":" + std::to_string(e.missing) + ":" + std::to_string(e.restore));
    }
    return out;
  }
};

TEST_F(SyncCommandTest, StateRepliesTheFreshPendingListAndLeavesStatusAlone) {
  put(*shared().store, "docs", "folder");
  put(*shared().store, "docs/a.txt");
  put(*shared().store, "keep.txt");
  put(*shared().company_store, "plan.txt");
  mark_entry(*shared().store, "docs", true, false);
  mark_entry(*shared().company_store, "plan.txt", true, false);

  const auto reply = call_text("state");
  ASSERT_TRUE(reply.has_value());
  // The record's own writer: its keys in their fixed order.
  EXPECT_TRUE(reply->starts_with(R"({"state":"login","message":"","detail":"","last_sync":null,)")) << *reply;
  EXPECT_NE(reply->find(R"("pending":[{"path":"docs","kind":"folder"},)"
                        R"({"path":"Файлы компании/plan.txt","kind":"file"}],"company":null})"),
            std::string::npos)
      << *reply;
  EXPECT_TRUE(status().pending.empty());
  EXPECT_TRUE(desktop.events().empty());
}

TEST_F(SyncCommandTest, DefaultFolderIsUnderHome) {
  {
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(call("default_folder"), json("/home/ann/Orvella"));
  }
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(call("default_folder"), json("./Orvella"));
}

TEST_F(SyncCommandTest, SetFolderResetsOnlyForAnotherFolder) {
  const fs::path first = dir.path() / "sync" / "deep";
  shared().paused = true;
  put(*shared().store, "old.txt");
  put(*shared().company_store, "company.txt");

  ASSERT_EQ(call("set_folder", {{"folder", " " + first.string() + "\n"}}), json(nullptr));
  const std::string canonical = fs::canonical(first).string();
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_EQ(get_config(*shared().store, "folder"), canonical);
  EXPECT_TRUE(load_entries(*shared().store).empty());  // no folder was set before
  EXPECT_FALSE(shared().paused);
  EXPECT_EQ(status().state, "syncing");
  EXPECT_EQ(status().message, "Синхронизация");
  EXPECT_EQ(status().folder, canonical);
  EXPECT_EQ(json::parse(desktop.payloads("status").back())["folder"], canonical);
  EXPECT_EQ(wakes(), 1u);

  // The same folder, typed differently: nothing is reset.
  put(*shared().store, "new.txt");
  ASSERT_EQ(call("set_folder", {{"folder", "\t" + (dir.path() / "sync" / ".." / "sync" / "deep").string()}}),
            json(nullptr));
  EXPECT_EQ(load_entries(*shared().store).size(), 1u);

  // Another folder: the sync state of both trees is reset.
  ASSERT_EQ(call("set_folder", {{"folder", (dir.path() / "other").string()}}), json(nullptr));
  EXPECT_TRUE(load_entries(*shared().store).empty());
  EXPECT_TRUE(load_entries(*shared().company_store).empty());
  EXPECT_EQ(get_config(*shared().store, "folder"), fs::canonical(dir.path() / "other").string());
}

TEST_F(SyncCommandTest, SetFolderThatCannotBeCreated) {
  std::ofstream(dir.path() / "file") << "x";
  set_config(*shared().store, "folder", "/kept");
  put(*shared().store, "a.txt");

  EXPECT_EQ(call("set_folder", {{"folder", (dir.path() / "file" / "sync").string()}}).error(),
            "Не удалось создать папку: Not a directory");
  EXPECT_EQ(get_config(*shared().store, "folder"), "/kept");
  EXPECT_EQ(load_entries(*shared().store).size(), 1u);
  EXPECT_TRUE(desktop.events().empty());
  EXPECT_EQ(wakes(), 0u);
}

// A home folder in the temporary folder, with the program's data folder in it as set-up makes
// it and the Trash not made yet: every folder that is, holds or lies inside one of them is
// refused with nothing left created, reset or stored; an ordinary folder is taken. The data
// folder and the Trash themselves hold what they hold.
TEST_F(SyncCommandTest, SetFolderRefusesTheProgramsDataAndTheTrash) {
  const fs::path base = fs::canonical(dir.path());
  const fs::path home = base / "home";
  const fs::path share = home / ".local" / "share";
  const fs::path data = share / "ru.orvella.desktop";
  const fs::path trash = share / "Trash";
  fs::create_directories(data / "backup-tmp");
  fs::create_symlink(home, base / "home-link");
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);

  set_config(*shared().store, "folder", "/kept");
  put(*shared().store, "a.txt");
  put(*shared().company_store, "b.txt");
  shared().paused = true;

  const std::string holds_data = "В этой папке лежат данные программы («" + data.string() + "»). Выберите другую папку";
  const std::string inside_data =
      "Эта папка внутри папки с данными программы («" + data.string() + "»). Выберите другую папку";
  const std::string holds_trash = "В этой папке лежит корзина («" + trash.string() + "»). Выберите другую папку";
  const std::string inside_trash = "Эта папка внутри корзины («" + trash.string() + "»). Выберите другую папку";
  const std::pair<std::string, std::string> refused[] = {
      {home.string(), holds_data},
      {" " + home.string() + "/\n", holds_data},
      {(base / "home-link").string(), holds_data},  // a link to the home
      {(base / "home" / "Orvella" / ".." / "..").string(), holds_data},
      {share.string(), holds_data},
      {(home / ".local").string(), holds_data},
      {data.string(), holds_data},
      {(data / "backup-tmp").string(), inside_data},
      {(data / "Облако").string(), inside_data},  // does not exist yet
      {(base / "home-link" / ".local" / "share" / "ru.orvella.desktop" / "x").string(), inside_data},
      {trash.string(), holds_trash},
      {(trash / "files" / "Облако").string(), inside_trash},
  };
  for (const auto& [folder, text] : refused) {
    const auto reply = call("set_folder", {{"folder", folder}});
    ASSERT_FALSE(reply.has_value()) << folder;
    EXPECT_EQ(reply.error(), text) << folder;
  }
  EXPECT_FALSE(fs::exists(data / "Облако"));
  EXPECT_FALSE(fs::exists(data / "x"));
  EXPECT_FALSE(fs::exists(trash));
  EXPECT_EQ(get_config(*shared().store, "folder"), "/kept");
  EXPECT_EQ(load_entries(*shared().store).size(), 1u);
  EXPECT_EQ(load_entries(*shared().company_store).size(), 1u);
  EXPECT_TRUE(shared().paused);
  EXPECT_EQ(status().folder, std::nullopt);
  EXPECT_TRUE(desktop.events().empty());
  EXPECT_EQ(wakes(), 0u);

  // The Trash once it exists, and both places when XDG_DATA_HOME names them through a link.
  fs::create_directories(trash / "files");
  fs::create_directories(base / "elsewhere");
  fs::create_symlink(share, base / "elsewhere" / "share-link");
  {
    ScopedEnv linked("XDG_DATA_HOME", (base / "elsewhere" / "share-link").string());
    EXPECT_EQ(call("set_folder", {{"folder", (trash / "files").string()}}).error(), inside_trash);
    EXPECT_EQ(call("set_folder", {{"folder", home.string()}}).error(), holds_data);
  }
  EXPECT_EQ(get_config(*shared().store, "folder"), "/kept");
  EXPECT_TRUE(desktop.events().empty());

  // Ordinary folders: one beside the data folder whose name begins like it, and one that holds
  // only a link to the data, which a pass does not follow.
  for (const fs::path& folder : {home / "Orvella", share / "ru.orvella.desktop2", base / "elsewhere"}) {
    ASSERT_EQ(call("set_folder", {{"folder", folder.string()}}), json(nullptr)) << folder;
    EXPECT_EQ(get_config(*shared().store, "folder"), folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
  }
  EXPECT_TRUE(load_entries(*shared().store).empty());
  EXPECT_FALSE(shared().paused);
  EXPECT_EQ(wakes(), 3u);
}

// The texts of the refusals, with the real paths of the data folder and the Trash.
struct ProtectedTexts {
  std::string holds_data, inside_data, holds_trash, inside_trash;
  ProtectedTexts(const fs::path& data, const fs::path& trash)
      : holds_data("В этой папке лежат данные программы («" + data.string() + "»). Выберите другую папку"),
        inside_data("Эта папка внутри папки с данными программы («" + data.string() + "»). Выберите другую папку"),
        holds_trash("В этой папке лежит корзина («" + trash.string() + "»). Выберите другую папку"),
        inside_trash("Эта папка внутри корзины («" + trash.string() + "»). Выберите другую папку") {}
};

// A home in the temporary folder with the program's data folder and the Trash in it, and a
// folder kept as the sync folder with its state.
class ProtectedFolderTest : public SyncCommandTest {
 protected:
  void SetUp() override {
    SyncCommandTest::SetUp();
    fs::create_directories(data / "backup-tmp");
    fs::create_directories(trash / "files");
    set_config(*shared().store, "folder", "/kept");
    put(*shared().store, "a.txt");
    shared().paused = true;
  }

  // Nothing was stored, reset, resumed, shown or woken.
  void expect_nothing_changed() {
    EXPECT_EQ(get_config(*shared().store, "folder"), "/kept");
    EXPECT_EQ(load_entries(*shared().store).size(), 1u);
    EXPECT_TRUE(shared().paused);
    EXPECT_EQ(status().folder, std::nullopt);
    EXPECT_TRUE(desktop.events().empty());
    EXPECT_EQ(wakes(), 0u);
  }

  const fs::path base = fs::canonical(dir.path());
  const fs::path home = base / "home";
  const fs::path share = home / ".local" / "share";
  const fs::path data = share / "ru.orvella.desktop";
  const fs::path trash = share / "Trash";
  const ProtectedTexts texts{data, trash};
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
};

// The path is followed as the system follows it: ".." after a component that is missing,
// or made on the way, leads on through the link after it, and the folder reached is judged
// for what it is. What the call made on the way is taken back.
TEST_F(ProtectedFolderTest, SetFolderJudgesTheFolderThePathReaches) {
  fs::create_symlink(data, home / "to-data");
  fs::create_symlink(share, home / "to-share");
  fs::create_symlink(trash, home / "to-trash");
  const fs::path missing = home / "missing";
  const std::pair<fs::path, std::string> refused[] = {
      {missing / ".." / "to-data", texts.holds_data},
      {missing / ".." / "to-data" / "sub", texts.inside_data},
      {missing / "deeper" / ".." / ".." / "to-share", texts.holds_data},
      {missing / ".." / "to-trash", texts.holds_trash},
      {missing / ".." / "to-trash" / "files" / "new", texts.inside_trash},
  };
  for (const auto& [folder, text] : refused) {
    const auto reply = call("set_folder", {{"folder", folder.string()}});
    ASSERT_FALSE(reply.has_value()) << folder;
    EXPECT_EQ(reply.error(), text) << folder;
    EXPECT_FALSE(fs::exists(missing)) << folder;
  }
  EXPECT_FALSE(fs::exists(data / "sub"));
  EXPECT_FALSE(fs::exists(trash / "files" / "new"));
  EXPECT_TRUE(fs::is_directory(trash / "files"));  // what was there before stays
  expect_nothing_changed();

  // The same form leading to an ordinary folder is taken, stored as the folder reached.
  fs::create_directory(base / "plain");
  fs::create_symlink(base / "plain", home / "to-plain");
  ASSERT_EQ(call("set_folder", {{"folder", (missing / ".." / "to-plain").string()}}), json(nullptr));
  EXPECT_EQ(get_config(*shared().store, "folder"), (base / "plain").string());
}

// A bind mount shows the data folder, or a folder holding it, under another path that passes
// through no link: it is the same folder and refused as such. The mounts are made in a mount
// namespace of one thread of the test's own, where the system allows one.
TEST_F(ProtectedFolderTest, SetFolderRefusesABindMountOfTheData) {
  const fs::path bound_data = base / "bound-data";
  const fs::path bound_share = base / "bound-share";
  fs::create_directory(bound_data);
  fs::create_directory(bound_share);
  const std::pair<fs::path, std::string> refused[] = {
      {bound_data, texts.holds_data},
      {bound_data / "sub", texts.inside_data},
      {bound_share, texts.holds_data},
      {bound_share / "Trash" / "files", texts.inside_trash},
  };

  std::string unavailable;
  std::vector<std::expected<void, std::string>> replies;
  std::thread([&] {
    // A mount namespace belongs to the thread that made it: these mounts end with it, and
    // being private they never reach the rest of the system.
    if (unshare(CLONE_NEWNS) != 0) {
      unavailable = std::string("no mount namespace of our own: ") + std::strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(data.c_str(), bound_data.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(share.c_str(), bound_share.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      unavailable = std::string("no bind mount: ") + std::strerror(errno);
      return;
    }
    for (const auto& [folder, text] : refused) replies.push_back(set_folder(shared(), folder.string()));
  }).join();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;

  ASSERT_EQ(replies.size(), std::size(refused));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_FALSE(replies[i].has_value()) << refused[i].first;
    EXPECT_EQ(replies[i].error(), refused[i].second) << refused[i].first;
  }
  EXPECT_FALSE(fs::exists(data / "sub"));
  EXPECT_TRUE(fs::is_empty(bound_data));
  EXPECT_TRUE(fs::is_directory(trash / "files"));
  expect_nothing_changed();
}

// The system reads a path only up to a NUL, so a text holding one (the page's JSON can carry
// it as "\u0000") would make and store a folder other than the one sent: it is refused whole,
// with nothing made, stored, reset, shown or woken.
TEST_F(ProtectedFolderTest, SetFolderRefusesATextHoldingNul) {
  using namespace std::string_literals;
  const std::pair<std::string, fs::path> texts_made[] = {
      {(home / "Orvella").string() + "\0-old"s, home / "Orvella"},
      {(home / "Docs").string() + "\0/Orvella"s, home / "Docs"},
      {(home / "Sync").string() + "\0"s, home / "Sync"},
      {" " + (home / "Cloud").string() + "\0\n"s, home / "Cloud"},
  };
  for (const auto& [text, cut] : texts_made) {
    const auto reply = call("set_folder", {{"folder", text}});
    ASSERT_FALSE(reply.has_value()) << cut;
    EXPECT_EQ(reply.error(), "Путь содержит недопустимый символ") << cut;
    EXPECT_FALSE(fs::exists(cut)) << cut;
  }
  expect_nothing_changed();
}

TEST_F(SyncCommandTest, PauseAndMassChange) {
  ASSERT_EQ(call("pause", {{"paused", true}}), json(nullptr));
  EXPECT_TRUE(shared().paused);
  EXPECT_EQ(status().state, "paused");
  EXPECT_EQ(status().message, "Синхронизация на паузе");
  EXPECT_EQ(wakes(), 1u);

  ASSERT_EQ(call("pause", {{"paused", false}}), json(nullptr));
  EXPECT_FALSE(shared().paused);
  EXPECT_EQ(status().state, "syncing");
  EXPECT_EQ(desktop.payloads("status").size(), 2u);

  shared().paused = true;
  ASSERT_EQ(call("allow_mass_change"), json(nullptr));
  EXPECT_TRUE(shared().allow_mass_change);
  EXPECT_FALSE(shared().paused);
  EXPECT_EQ(desktop.payloads("status").size(), 2u);  // the woken worker reports
  EXPECT_EQ(wakes(), 2u);
}

TEST_F(SyncCommandTest, RestoreMarksTheRightStore) {
  for (const char* p : {"Файлы компании 2", "Файлы компании 2/x.txt", "top.txt"}) put(*shared().store, p);
  for (const char* p : {"Отдел", "Отдел/a.txt", "Отдела.txt"}) put(*shared().company_store, p);
  mark_entry(*shared().store, "top.txt", true, false);

  ASSERT_EQ(call("restore", {{"paths", {"Файлы компании/Отдел", "Файлы компании 2", "top.txt", "nothing/here"}}}),
            json(nullptr));
  EXPECT_EQ(marks(*shared().company_store),
            (std::vector<std::string>{"Отдел:0:1", "Отдел/a.txt:0:1", "Отдела.txt:0:0"}));
  EXPECT_EQ(marks(*shared().store),
            (std::vector<std::string>{"top.txt:0:1", "Файлы компании 2:0:1", "Файлы компании 2/x.txt:0:1"}));
  EXPECT_EQ(wakes(), 1u);

  ASSERT_EQ(call("restore", {{"paths", json::array()}}), json(nullptr));
  EXPECT_EQ(wakes(), 1u);
}

TEST_F(SyncCommandTest, OpenFolderAndWebPages) {
  EXPECT_EQ(call("open_folder").error(), "Папка не выбрана");
  set_config(*shared().store, "folder", "/home/ann/Orvella");
  EXPECT_EQ(call("open_folder"), json(nullptr));
  EXPECT_EQ(desktop.opened_paths(), std::vector<std::string>{"/home/ann/Orvella"});

  EXPECT_EQ(call("open_web"), json(nullptr));
  set_config(*shared().store, "server", "https://disk.example.test");
  for (json page : {json("vault"), json("///vault"), json(nullptr), json("files/12")}) {
    EXPECT_EQ(call("open_web", {{"page", page}}), json(nullptr));
  }
  EXPECT_EQ(desktop.opened_urls(),
            (std::vector<std::string>{"https://disk.orvella.ru/", "https://disk.example.test/vault",
                                      "https://disk.example.test/vault", "https://disk.example.test/",
                                      "https://disk.example.test/files/12"}));

  desktop.fail_opens_with("no handler");
  EXPECT_EQ(call("open_web", {{"page", "login"}}).error(), "no handler");
  EXPECT_EQ(call("open_folder").error(), "no handler");
}

}  // namespace
}  // namespace orvella::test
