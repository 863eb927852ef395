// The backup commands through the dispatcher: validation and naming of new sources, schedule,
// removal, runs and releases, opening, the state record, the suggestions, and the backup's
// part in login and logout.
#include <filesystem>
#include <fstream>

#include "app/command_fixture.hpp"
#include "backup/backup_texts.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
namespace texts = backup_texts;
using nlohmann::json;

// Each test has the device name set and the helpers below: folders made and resolved to their
// canonical form, backup_add called with a JSON name, the source names in list order, and the
// requested set read under its lock.
class BackupCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Also comes back as "device" in the state record.
    set_config(store(), "device", "ПК");
  }
  Store& store() { return *shared().store; }
  fs::path folder(const std::string& relative) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path);
    // Canonical needs the folder to exist, hence the creation first; expectations then compare
    // against the resolved path that the command stores.
    return fs::canonical(path);
  }
  // A JSON null name lets the command derive the name itself, as "Docs" from the folder a/Docs.
  std::expected<json, std::string> add(const fs::path& path, const std::string& kind = "folder",
                                       const json& name = nullptr) {
    return call("backup_add", {{"path", path.string()}, {"kind", kind}, {"name", name}});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& source : list_backup_sources(store())) out.push_back(source.name);
    return out;
  }
  std::set<std::int64_t> requested() {
    std::lock_guard lock(core.backup->requested_mutex);
    return core.backup->requested;
  }
};

TEST_F(BackupCommands, AddChecksTheFolderInOrderAndChangesNothingOnARejection) {
  const fs::path sync = folder("Orvella");
  set_config(store(), "folder", sync.string());
  const fs::path work = folder("home/Work");
  folder("home/Work/sub");
  folder("Orvella/inner");
  const fs::path docs = folder("Docs");
  std::ofstream(dir.path() / "file.txt") << "x";
  // Work is added first so that later cases can overlap it.
  ASSERT_TRUE(add(work).has_value());

  // The kind is matched exactly ("Folder" is refused). The sync folder and anything inside it is
  // refused even when reached through "..". A parent of Work and a folder below it both overlap
  // it, and spaces, a tab and a newline around Work's own path are trimmed before the check.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"nowhere", "zip", std::string(texts::kUnknownKind)},  // the kind is checked first
      {"nowhere", "Folder", std::string(texts::kUnknownKind)},
      {(dir.path() / "missing").string(), "folder", std::string(texts::kFolderNotFound)},
      {(dir.path() / "file.txt").string(), "folder", std::string(texts::kNotAFolder)},
      {"/", "folder", std::string(texts::kWholeDrive)},
      {sync.string(), "folder", std::string(texts::kInsideSyncFolder)},
      {(sync / "inner").string(), "1c", std::string(texts::kInsideSyncFolder)},
      {(sync / "inner" / "..").string(), "folder", std::string(texts::kInsideSyncFolder)},
      {(dir.path() / "home").string(), "folder", texts::overlaps("Work")},
      {(work / "sub").string(), "folder", texts::overlaps("Work")},
      {" \t" + work.string() + "\n", "folder", texts::overlaps("Work")},
      // The system would read only the folder before the NUL.
      {docs.string() + std::string("\0/Work", 6), "folder", "Путь содержит недопустимый символ"},
  };
  for (const auto& [path, kind, text] : cases) {
    // Each rejection returns exactly its text; the check after the loop shows none of them added a
    // source.
    EXPECT_EQ(call("backup_add", {{"path", path}, {"kind", kind}, {"name", nullptr}}), std::unexpected(text)) << path;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"Work"});
  // A folder beside another one whose name merely begins the same is no overlap.
  EXPECT_TRUE(add(folder("home/Work2")).has_value());
}

// The first add gives every_hours 1, state "waiting", its id in requested, one wake and one backup
// event; leftover wakes are drained before it, so the count starts at zero.
TEST_F(BackupCommands, AddNamesSourcesUniquelyAndAsksForARunAtOnce) {
  (void)backup_wake.receiver.drain();
  ASSERT_TRUE(add(folder("a/Docs")).has_value());
  const auto first = list_backup_sources(store()).back();
  EXPECT_EQ(first.every_hours, 1);
  EXPECT_EQ(first.state, "waiting");
  EXPECT_EQ(requested(), std::set<std::int64_t>{first.id});
  EXPECT_EQ(backup_wake.receiver.drain(), 1u);
  EXPECT_EQ(desktop.payloads("backup").size(), 1u);

  // Names are unique regardless of case and keep the case they had: b/Docs gets "Docs (2)", c/docs
  // gets "docs (3)". The name " .. " yields a fallback name, and a folder whose name equals a
  // given name in upper case gets " (2)".
  ASSERT_TRUE(add(folder("b/Docs")).has_value());
  ASSERT_TRUE(add(folder("c/docs")).has_value());
  ASSERT_TRUE(add(folder("d/x"), "folder", " .. ").has_value());
  ASSERT_TRUE(add(folder("e/x"), "1c", "Бухгалтерия").has_value());
  ASSERT_TRUE(add(folder("f/БУХГАЛТЕРИЯ")).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"Docs", "Docs (2)", "docs (3)", "Папка", "Бухгалтерия",
                                               "БУХГАЛТЕРИЯ (2)"}));
  // Index 4 is the fifth source added, the one of kind "1c", which runs every 24 hours.
  EXPECT_EQ(list_backup_sources(store())[4].every_hours, 24);
  EXPECT_EQ(list_backup_sources(store())[4].kind, "1c");
  // One requested id for each of the six adds.
  EXPECT_EQ(requested().size(), 6u);

  // A folder that holds the sync folder may be added: the worker leaves the sync folder out.
  set_config(store(), "folder", folder("g/Orvella").string());
  EXPECT_TRUE(add(dir.path() / "g").has_value());
}

TEST_F(BackupCommands, ScheduleRemovalRunsAndReleases) {
  ASSERT_TRUE(add(folder("a")).has_value());
  ASSERT_TRUE(add(folder("b")).has_value());
  const auto ids = [&] {
    std::vector<std::int64_t> out;
    for (const auto& s : list_backup_sources(store())) out.push_back(s.id);
    return out;
  }();
  {
    // Requests, wakes and the event count left by the two adds are cleared or noted, so the checks
    // below count only what these calls do.
    std::lock_guard lock(core.backup->requested_mutex);
    core.backup->requested.clear();
  }
  (void)backup_wake.receiver.drain();
  const std::size_t events = desktop.payloads("backup").size();

  // Two hours is not an accepted schedule, while four is.
  EXPECT_EQ(call("backup_every", {{"id", ids[0]}, {"hours", 2}}), std::unexpected(std::string(texts::kNoSuchSchedule)));
  // A float fails while the arguments are parsed, before the command body, so no event is sent.
  EXPECT_EQ(call("backup_every", json::parse(R"({"id": 1, "hours": 4.0})")),
            std::unexpected(std::string(
                "invalid args `hours` for command `backup_every`: invalid type: floating point `4.0`, expected a "
                "signed 64-bit integer")));
  EXPECT_EQ(desktop.payloads("backup").size(), events);
  EXPECT_EQ(call("backup_every", {{"id", ids[0]}, {"hours", 4}}), json(nullptr));
  EXPECT_EQ(get_backup_source(store(), ids[0])->every_hours, 4);
  EXPECT_EQ(desktop.payloads("backup").size(), events + 1);
  // The schedule is stored and shown at once, but no wake is sent.
  EXPECT_EQ(backup_wake.receiver.drain(), 0u);  // the schedule waits for the next cycle

  // An object with no id asks for a run of every source.
  EXPECT_EQ(call("backup_run", json::object()), json(nullptr));
  EXPECT_EQ(requested(), std::set<std::int64_t>(ids.begin(), ids.end()));
  EXPECT_EQ(call("backup_run", {{"id", 999}}), json(nullptr));  // an unknown id is simply never used
  EXPECT_TRUE(requested().contains(999));
  EXPECT_EQ(call("backup_allow", {{"id", ids[1]}}), json(nullptr));
  {
    // Allowed ids are kept in their own set, under their own mutex.
    std::lock_guard lock(core.backup->allowed_mutex);
    EXPECT_EQ(core.backup->allowed, std::set<std::int64_t>{ids[1]});
  }
  // One wake each for the run of all, the run of 999 and the allow.
  EXPECT_EQ(backup_wake.receiver.drain(), 3u);

  EXPECT_EQ(call("backup_remove", json::object()),
            std::unexpected(std::string(
                "invalid args `id` for command `backup_remove`: command backup_remove missing required key id")));
  // A file row for ids[0], so the removal below is seen to drop its files too.
  put_backup_file(store(), ids[0], "x.txt", 1, 1, std::string(64, 'a'), false);
  EXPECT_EQ(call("backup_remove", {{"id", ids[0]}}), json(nullptr));
  // Removing an id that does not exist succeeds and changes nothing.
  EXPECT_EQ(call("backup_remove", {{"id", 12345}}), json(nullptr));
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  EXPECT_TRUE(list_backup_files(store(), ids[0]).empty());
  EXPECT_EQ(json::parse(desktop.payloads("backup").back())["sources"].size(), 1u);
}

TEST_F(BackupCommands, OpenShowsTheFolderOrTheCopyOnTheDisk) {
  set_config(store(), "server", "https://disk.example.test");
  const fs::path docs = folder("Docs");
  ASSERT_TRUE(add(docs).has_value());
  const std::int64_t id = list_backup_sources(store()).back().id;

  // With no remote id yet, the remote open falls back to the server's files page; once 77 is set
  // it opens files/77.
  EXPECT_EQ(call("backup_open", {{"id", id}, {"remote", true}}), json(nullptr));
  set_backup_remote(store(), id, 77);
  EXPECT_EQ(call("backup_open", {{"id", id}, {"remote", true}}), json(nullptr));
  EXPECT_EQ(call("backup_open", {{"id", id}, {"remote", false}}), json(nullptr));
  EXPECT_EQ(desktop.opened_urls(),
            (std::vector<std::string>{"https://disk.example.test/files", "https://disk.example.test/files/77"}));
  EXPECT_EQ(desktop.opened_paths(), std::vector<std::string>{docs.string()});

  // An unknown id is refused before anything is opened.
  EXPECT_EQ(call("backup_open", {{"id", id + 1}, {"remote", false}}),
            std::unexpected(std::string(texts::kFolderNotFound)));
  desktop.fail_opens_with("no file manager");
  // The desktop's failure text is passed back as the command's error.
  EXPECT_EQ(call("backup_open", {{"id", id}, {"remote", false}}), std::unexpected(std::string("no file manager")));
}

TEST_F(BackupCommands, StateRecordKeepsItsKeysInOrder) {
  EXPECT_EQ(call_text("backup_state"), R"({"device":"ПК","sources":[],"detail":""})");
  ASSERT_TRUE(add(folder("Docs")).has_value());
  const std::int64_t id = list_backup_sources(store()).back().id;
  // The last argument marks "b" as gone: files and bytes count only "a" (1 file, 10 bytes) and
  // gone counts "b".
  put_backup_file(store(), id, "a", 10, 1, std::string(64, 'a'), false);
  put_backup_file(store(), id, "b", 5, 1, std::string(64, 'a'), true);
  set_backup_remote(store(), id, 7);
  // A missing time leaves last_ok null while the state and message are kept.
  backup_finished(store(), id, std::nullopt, "busy", "Файлов открыто в программах: 1. Скопируем, когда их закроют");
  {
    // The progress detail comes from the worker's field, not from the store.
    std::lock_guard lock(core.backup->detail_mutex);
    core.backup->detail = "Docs: a (1 из 1), 50%";
  }
  EXPECT_EQ(call_text("backup_state"),
            R"({"device":"ПК","sources":[{"id":)" + std::to_string(id) + R"(,"path":")" +
                fs::canonical(dir.path() / "Docs").string() +
                R"(","name":"Docs","kind":"folder","every_hours":1,"remote_id":7,"last_ok":null,"files":1,)"
                R"("bytes":10,"gone":1,"state":"busy","message":"Файлов открыто в программах: 1. Скопируем, )"
                R"(когда их закроют"}],"detail":"Docs: a (1 из 1), 50%"})");
  // The first event was sent at the add, before the remote id and the files existed, so it shows
  // nulls, zeros and "waiting".
  EXPECT_EQ(desktop.payloads("backup").front(),
            R"({"device":"ПК","sources":[{"id":)" + std::to_string(id) + R"(,"path":")" +
                fs::canonical(dir.path() / "Docs").string() +
                R"(","name":"Docs","kind":"folder","every_hours":1,"remote_id":null,"last_ok":null,"files":0,)"
                R"("bytes":0,"gone":0,"state":"waiting","message":""}],"detail":""})");
}

TEST_F(BackupCommands, SuggestionsOfferExistingUserFoldersAndTheListedBases) {
  const fs::path home = folder("home");
  const ScopedEnv home_env("HOME", home.string());
  // Unset, so the user-dirs file under HOME/.config is the one read.
  const ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  fs::create_directories(home / ".config");
  // $HOME is expanded; the desktop folder is named but never made.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                       "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n"
                                                       "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
                                                       "XDG_PICTURES_DIR=\"$HOME/Изображения\"\n";
  fs::create_directories(home / "Документы");
  fs::create_directories(home / "Изображения");  // no desktop folder: it is left out
  const fs::path buh = folder("bases/Buh");
  std::ofstream(buh / "1Cv8.1CD") << std::string(1234, 'd');
  fs::create_directories(home / ".1C" / "1cestart");
  // A byte-order mark, CRLF lines and a trailing slash on the first base's path: the reply shows
  // the path without the slash.
  std::ofstream(home / ".1C" / "1cestart" / "ibases.v8i", std::ios::binary)
      << "\xEF\xBB\xBF[Бухгалтерия]\r\nConnect=File=\"" + buh.string() + "/\";\r\n"
         "[Склад]\r\nConnect=File=\"" + (dir.path() / "bases" / "Sklad").string() + "\";\r\n";

  const auto reply = call_text("backup_suggestions");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The Buh size is the 1234 bytes written to 1Cv8.1CD; Sklad was never made, so its size is null
  // but it is still listed.
  EXPECT_EQ(*reply, R"({"folders":[{"title":"Документы","path":")" + (home / "Документы").string() +
                        R"("},{"title":"Изображения","path":")" + (home / "Изображения").string() +
                        R"("}],"bases":[{"name":"Бухгалтерия","path":")" + buh.string() +
                        R"(","size":1234},{"name":"Склад","path":")" + (dir.path() / "bases" / "Sklad").string() +
                        R"(","size":null}]})");

  // Nothing to find: empty lists, never a failure.
  const ScopedEnv bare_home("HOME", folder("empty").string());
  // HOME points at an empty folder with no config or base list, and the reply is two empty lists.
  EXPECT_EQ(call_text("backup_suggestions"), R"({"folders":[],"bases":[]})");
}

TEST_F(BackupCommands, LoginWakesTheWorkerAndBothShowTheBackupState) {
  // Logging in wakes the backup worker once and sends one backup event.
  log_in();
  EXPECT_EQ(backup_wake.receiver.drain(), 1u);
  EXPECT_EQ(desktop.payloads("backup").size(), 1u);

  ASSERT_TRUE(add(folder("Docs")).has_value());
  const std::int64_t id = list_backup_sources(store()).back().id;
  // A run started at 100 and finished "ok" at 200 gives the source a last_ok, which logout must
  // clear.
  backup_started(store(), id, 100);
  backup_finished(store(), id, 200, "ok", "");
  EXPECT_EQ(call("logout"), json(nullptr));
  const json last = json::parse(desktop.payloads("backup").back());
  EXPECT_EQ(last["sources"][0]["state"], "waiting");  // the reset state
  EXPECT_EQ(last["sources"][0]["last_ok"], nullptr);
}

}  // namespace
}  // namespace orvella::test
