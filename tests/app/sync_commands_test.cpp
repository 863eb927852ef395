// The folder, pause, restore and opener commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
// refused before anything is created, reset or stored; an ordinary folder is taken.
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
      {data.string(), inside_data},
      {(data / "backup-tmp").string(), inside_data},
      {(data / "Облако").string(), inside_data},  // does not exist yet
      {(base / "home-link" / ".local" / "share" / "ru.orvella.desktop" / "x").string(), inside_data},
      {trash.string(), inside_trash},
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
