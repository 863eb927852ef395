// Self-update against the reference server: the "update" record, checks, downloads,
// installation failures, the update thread's rhythm and quiet-moment gate, the commands, and
// the bridge's environment overrides.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/script_server.hpp"
#include "app/command_fixture.hpp"
#include "shell/headless/bridge_options.hpp"
#include "store/backup_state.hpp"
#include "update_fixture.hpp"
#include "updates/update_thread.hpp"

namespace orvella::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The record of a fresh Updates at version 0.4.1, in the writer's key order; tests compare against
// it to show that a call changed nothing in the state.
constexpr const char* kInitial =
    R"({"current":"0.4.1","available":null,"ready":false,"installing":false,"error":"","manual":false})";

// Waits up to 10 s for `done`.
template <class F>
bool eventually(F done) {
  // Polls every 5 ms until the deadline passes. The last call after the loop still counts a
  // condition that became true during the final sleep.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Each make() replaces the held Updates, so a loop over cases starts every case from the initial
// record while the server, key and desktop stay the same.
class UpdatesTest : public UpdateServerTest {
 protected:
  // The Updater reads the fixture's manifest address and public key. The default 0.4.1 matches
  // kInitial and the versions the tests publish against.
  Updates& make(const std::string& current = "0.4.1") {
    updates = std::make_shared<Updates>(desktop, Updater(settings(), current), current);
    return *updates;
  }
  UpdateState state() { return update_snapshot(*updates); }
  // The recorded "update" payloads, parsed in the order the desktop received them.
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& p : desktop.payloads("update")) out.push_back(json::parse(p));
    return out;
  }
  // Spoils the waiting package so that an installation refuses it and never touches the
  // test's own program file.
  void spoil_package() {
    // The mutex is taken around package, as every read of it in these tests does. The appended
    // bytes no longer match the signature, so an installation stops at verification with "the
    // signature does not match the package".
    std::lock_guard lock(updates->package_mutex);
    ASSERT_TRUE(updates->package.has_value());
    updates->package->bytes += "tampered";
  }

  std::shared_ptr<Updates> updates;
};

TEST_F(UpdatesTest, TheRecordStartsEmptyAndKeepsItsKeyOrder) {
  make();
  // A fresh Updates has nothing offered, nothing ready and no error.
  EXPECT_EQ(write_update_state_json(state()), kInitial);
  UpdateState s = state();
  s.available = "0.5.0";
  // 0xFF is not valid UTF-8. The expected output shows the writer replacing it with U+FFFD (bytes
  // EF BF BD) rather than failing or passing it through.
  s.error = "bad \xff byte";
  EXPECT_EQ(write_update_state_json(s),
            R"({"current":"0.4.1","available":"0.5.0","ready":false,"installing":false,"error":"bad )"
            "\xEF\xBF\xBD"
            R"( byte","manual":false})");
}

TEST_F(UpdatesTest, ANewerVersionIsDownloadedVerifiedAndHeld) {
  publish("0.5.0", "program 0.5.0");
  run_update(make());
  const UpdateState s = state();
  EXPECT_EQ(s.available, "0.5.0");
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.error, "");
  {
    std::lock_guard lock(updates->package_mutex);
    ASSERT_TRUE(updates->package.has_value());
    EXPECT_EQ(updates->package->bytes, "program 0.5.0");
    EXPECT_EQ(updates->package->release.notes, "Исправления");
  }
  // One event when offered, one when ready.
  const auto sent = events();
  // Offered and ready are two separate state changes, so two events are sent in that order.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["available"], "0.5.0");
  EXPECT_EQ(sent[0]["ready"], false);
  EXPECT_EQ(sent[1]["ready"], true);
  // While it waits, no check runs.
  const auto asked = manifest_requests();
  run_update(*updates);
  EXPECT_EQ(manifest_requests(), asked);
}

TEST_F(UpdatesTest, EveryVersionThatDiffersIsOfferedALowerOneToo) {
  struct Case {
    const char* offered;
    bool differs;
  };
  for (const Case c : {Case{"0.4.1", false}, Case{"0.3.9", true}, Case{"0.4.1+build.2", true},
                       Case{"0.4.1-rc.1", true}, Case{"1.0.0", true}}) {
    // Only an equal version counts as the same. Build metadata ("+build.2"), a prerelease of the
    // same number and any lower version all differ and are offered.
    EXPECT_EQ(version_differs(*parse_semver("0.4.1"), *parse_semver(c.offered)), c.differs) << c.offered;
  }
  // Downgrades install as well: 0.3.0 below 0.4.1 is downloaded and marked ready.
  publish("0.3.0", "older program");
  run_update(make());
  EXPECT_EQ(state().available, "0.3.0");
  EXPECT_TRUE(state().ready);
}

TEST_F(UpdatesTest, NoNewerVersionClearsTheErrorAndKeepsWhatWasOffered) {
  publish("0.4.1", "same");
  make();
  // This sets up the record as if an earlier check had offered 0.5.0 and failed. A later check
  // that finds only the current version clears the error but leaves available alone, and ready
  // stays false because nothing was downloaded.
  change_update_state(*updates, [](UpdateState& s) {
    s.available = "0.5.0";
    s.error = "Не удалось проверить обновления: earlier";
  });
  run_update(*updates);
  EXPECT_EQ(state().available, "0.5.0");
  EXPECT_EQ(state().error, "");
  EXPECT_FALSE(state().ready);
}

TEST_F(UpdatesTest, FailedChecksAndRefusedPackagesAreShownWithTheirSentences) {
  // A second key pair. Its signatures are well formed but do not verify against the fixture key
  // that the updater holds.
  MinisignKey stranger(dir.path(), "stranger");
  struct Case {
    std::function<void()> prepare;
    std::string starts;
  };
  // The cases run in turn against one server folder, and each prepare overwrites or removes
  // latest.json. Manifest problems carry the check sentence; problems with the package or its
  // address carry the download sentence.
  const std::vector<Case> cases = {
      {[&] { fs::remove(downloads() / "latest.json"); },
       "Не удалось проверить обновления: request to " + manifest_url() + " answered with status 404"},
      {[&] { write_file(downloads() / "latest.json", R"({"version":"0.5.0","platforms":{}})"); },
       "Не удалось проверить обновления: the update manifest has no entry for linux-x86_64"},
      {[&] { write_file(downloads() / "latest.json", R"({"version":"latest"})"); },
       "Не удалось проверить обновления: the update manifest's version \"latest\" is not a semantic version"},
      {[&] {
         // The signature was made over "program", so the changed file no longer matches it.
         const auto package = publish("0.5.0", "program");
         write_file(package, "program with a virus");
       },
       "Не удалось скачать обновление: the signature does not match the package"},
      {[&] { publish("0.5.0", "program", &stranger); },
       "Не удалось скачать обновление: the signature was made with another key"},
      {[&] {
         // The digest of a signed file, offered with the file's signature relabelled as legacy.
         const auto package = publish("0.5.0", "program 0.5.0");
         // A prehashed signature signs the BLAKE2b-512 digest of the file. Relabelled as legacy
         // and served with the digest as the package, it would verify under legacy rules, so only
         // a refusal of the legacy form stops it.
         const std::string relabelled = relabel_as_legacy(key.sign(package));
         write_file(package, blake2b512("program 0.5.0"));
         write_manifest("0.5.0", relabelled);
       },
       "Не удалось скачать обновление: the signature is not a prehashed Ed25519 signature"},
      {[&] {
         // The manifest is checked before any download: a plain-http package address is refused.
         write_file(downloads() / "latest.json",
                    json{{"version", "0.5.0"},
                         {"platforms", {{"linux-x86_64", {{"url", "http://example.test/p"}, {"signature", "x"}}}}}}
                        .dump());
       },
       "Не удалось скачать обновление: \"http://example.test/p\" is not an https address"},
      {[&] {
         publish("0.5.0", "program");
         // The package request answers 503 while the manifest is still served normally.
         server.add_fault({"GET", "/downloads/orvella-", devserver::FaultAction::Status, 1, 503});
       },
       "Не удалось скачать обновление: request to " + server.base_url() + "/downloads/orvella-0.5.0 answered with status 503"},
  };
  for (const Case& c : cases) {
    c.prepare();
    run_update(make());
    const UpdateState s = state();
    // A prefix is compared because an error may carry more text after the expected sentence.
    EXPECT_TRUE(s.error.starts_with(c.starts)) << s.error;
    EXPECT_FALSE(s.ready) << c.starts;
    std::lock_guard lock(updates->package_mutex);
    // No failure leaves a package held.
    EXPECT_FALSE(updates->package.has_value()) << c.starts;
  }
}

// Against a server of the test's own: a manifest or a package past its size, announced or
// only sent, fails the check as soon as the limit is passed (an endless body included, so the
// bytes held stay bounded), and a server that sends too slowly fails it once the check's time
// is over, like a broken connection.
TEST_F(UpdatesTest, ADownloadPastItsSizeOrTimeFailsTheCheck) {
  // Both limits are 1 MiB, and the check must finish within 2 s.
  const UpdateLimits limits{.manifest_mib = 1, .package_mib = 1, .check_time = 2s};
  // 2^20 + 1 = 1,048,577 bytes, one byte past the package limit.
  const std::string oversized((std::size_t{1} << 20) + 1, 'x');
  const std::string slow(100, 'y');  // ten seconds at the drip's pace
  // A manifest offering `bytes`, signed, as the server's "/package".
  const auto manifest = [&](const std::string& base, const std::string& bytes) {
    const fs::path file = dir.path() / "package";
    write_file(file, bytes);
    return json{{"version", "0.5.0"},
                {"platforms", {{"linux-x86_64", {{"url", base + "/package"}, {"signature", key.sign(file)}}}}}}
        .dump();
  };
  struct Case {
    std::function<Answer(const std::string& base)> latest;
    Answer package;
    std::string sentence;
    std::string detail;
  };
  // The five cases are an endless manifest, a manifest sent slowly, a package whose announced size
  // is past the limit, an endless package and a package sent slowly.
  const std::vector<Case> cases = {
      {[](const std::string&) { return Answer::endless(200, std::string(64, ' ')); }, {},
       "Не удалось проверить обновления: ", "файл описания обновления больше 1 МиБ"},
      {[&](const std::string& base) { return Answer::drip(manifest(base, "program")); }, {},
       "Не удалось проверить обновления: request to ", "timed out"},
      {[&](const std::string& base) { return Answer::json(200, manifest(base, oversized)); },
       Answer::json(200, oversized), "Не удалось скачать обновление: ", "пакет обновления больше 1 МиБ"},
      {[&](const std::string& base) { return Answer::json(200, manifest(base, "program")); },
       Answer::endless(200, std::string(64, 'z')), "Не удалось скачать обновление: ", "пакет обновления больше 1 МиБ"},
      {[&](const std::string& base) { return Answer::json(200, manifest(base, slow)); }, Answer::drip(slow),
       "Не удалось скачать обновление: request to ", "timed out"},
  };
  for (const Case& c : cases) {
    // The handler captures base by reference because the manifest must name the server's own
    // address, known only once the server exists. Requests arrive only during run_update, after
    // base is set.
    std::string base;
    ScriptServer release([&](const SeenRequest& r) { return r.target == "/latest.json" ? c.latest(base) : c.package; },
                         false);
    base = release.base();
    RecordingDesktop seen;
    // Each case builds its own desktop and Updates with the tight limits, so no state carries over
    // between cases.
    Updates checked(seen, Updater({base + "/latest.json", key.public_key()}, "0.4.1", limits), "0.4.1");
    run_update(checked);
    const UpdateState s = update_snapshot(checked);
    EXPECT_TRUE(s.error.starts_with(c.sentence)) << s.error;
    EXPECT_NE(s.error.find(c.detail), std::string::npos) << s.error;
    EXPECT_FALSE(s.ready) << c.detail;
  }
}

TEST_F(UpdatesTest, InstallingWithoutAPackageChangesNothing) {
  make();
  // Without a downloaded package, installing fails at once and emits no event.
  EXPECT_EQ(install_package(*updates).error(), "Обновление ещё не скачано");
  EXPECT_EQ(write_update_state_json(state()), kInitial);
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdatesTest, AFailedInstallationDropsThePackageAndLeavesTheProgram) {
  publish("0.5.0", "program 0.5.0");
  run_update(make());
  spoil_package();
  // The modification time of the program file shows afterwards that the failed installation never
  // wrote to it.
  const auto before = fs::last_write_time(program_path());
  EXPECT_EQ(install_package(*updates).error(), "the signature does not match the package");
  const UpdateState s = state();
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.installing);
  EXPECT_EQ(s.error, "Не удалось установить обновление: the signature does not match the package");
  const auto sent = events();
  ASSERT_GE(sent.size(), 2u);
  // Installation announces installing=true before it tries and installing=false after it fails.
  EXPECT_EQ(sent[sent.size() - 2]["installing"], true);
  EXPECT_EQ(sent.back()["installing"], false);
  EXPECT_EQ(desktop.restarts(), 0);
  EXPECT_EQ(fs::last_write_time(program_path()), before);
  // The package is gone: a second call finds nothing.
  EXPECT_EQ(install_package(*updates).error(), "Обновление ещё не скачано");
}

// The update thread over a command fixture's `Shared`, with shortened timings.
class UpdateThreadTest : public CommandTest {
 protected:
  // This publishes a signed 0.5.0 in the fixture's own folder with this fixture's key, then gives
  // core a fresh Updates at 0.4.1 and a pool for the loop.
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directories(downloads);
    server.set_downloads(downloads);
    const fs::path package = downloads / "orvella-0.5.0";
    write_file(package, "program 0.5.0");
    json manifest{{"version", "0.5.0"},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", server.base_url() + "/downloads/orvella-0.5.0"}, {"signature", key.sign(package)}}}}}};
    write_file(downloads / "latest.json", manifest.dump());
    core.updates = std::make_shared<Updates>(
        desktop, Updater({server.base_url() + "/downloads/latest.json", key.public_key()}, "0.4.1"), "0.4.1");
    core.pool = std::make_shared<ThreadPool>(2);
  }
  // The loop is stopped and joined before the base teardown, so update_loop no longer touches core
  // or shared state while they are torn down.
  void TearDown() override {
    if (loop.joinable()) {
      loop.request_stop();
      loop.join();
    }
    CommandTest::TearDown();
  }
  // The jthread passes its stop_token to update_loop; TearDown's request_stop ends it.
  void start(UpdateTimings timings) {
    loop = std::jthread([this, timings](std::stop_token stop) {
      update_loop(core.updates, core.shared, core.pool, timings, stop);
    });
  }
  void set_sync_state(const std::string& state) {
    update_status(shared(), [&](Status& s) { s.state = state; });
  }
  std::int64_t checks() const { return server.request_count("GET /downloads/latest.json"); }
  UpdateState state() { return update_snapshot(*core.updates); }
  bool holds_package() {
    std::lock_guard lock(core.updates->package_mutex);
    return core.updates->package.has_value();
  }
  void spoil_package() {
    std::lock_guard lock(core.updates->package_mutex);
    core.updates->package->bytes += "tampered";
  }

  // Members are set up in declaration order after the base fixture, so dir already exists here.
  fs::path downloads = dir.path() / "downloads";
  MinisignKey key{dir.path(), "update"};
  std::jthread loop;
};

TEST_F(UpdateThreadTest, ChecksAfterTheFirstWaitThenEveryCheckInterval) {
  set_sync_state("syncing");  // keeps the downloaded package waiting
  // Each check skips while a package waits; a failing download keeps none.
  write_file(downloads / "orvella-0.5.0", "changed after signing");
  const auto started = std::chrono::steady_clock::now();
  start({.first_wait = 300ms, .tick = 10ms, .check_every = 200ms});
  ASSERT_TRUE(eventually([&] { return checks() >= 1; }));
  const auto first = std::chrono::steady_clock::now();
  // No check is made before first_wait has passed.
  EXPECT_GE(first - started, 300ms);
  ASSERT_TRUE(eventually([&] { return checks() >= 2; }));
  // Twenty ticks later, not one (the first check was seen a moment after it was made).
  EXPECT_GE(std::chrono::steady_clock::now() - first, 150ms);
  EXPECT_TRUE(eventually([&] { return state().error.starts_with("Не удалось скачать обновление: "); }));
}

TEST_F(UpdateThreadTest, InstallsOnlyAtAQuietMoment) {
  set_sync_state("syncing");
  // Starting a backup on a new source makes a backup run, which is enough on its own to block a
  // quiet moment.
  const auto source = add_backup_source(*shared().store, "/home/ann/Документы", "Документы", "folder", 24);
  backup_started(*shared().store, source, 1'700'000'000);
  // A first_wait of 0 checks at once; one hour between checks means no second check during the
  // test.
  start({.first_wait = 0ms, .tick = 5ms, .check_every = 1h});
  ASSERT_TRUE(eventually([&] { return state().ready; }));
  spoil_package();  // so that the installation, once tried, fails instead of replacing this test
  // 100 ms is 20 ticks of 5 ms, so the loop has had many chances to install and must not have.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(holds_package()) << "installed while syncing";

  set_sync_state("idle");  // quiet, but a backup still runs
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(holds_package()) << "installed while a backup runs";
  EXPECT_FALSE(quiet_moment(shared()));

  // Once the backup has finished and the state is idle, the next tick installs. The spoiled
  // package fails verification and is dropped.
  backup_finished(*shared().store, source, 1'700'000'100, "ok", "");
  EXPECT_TRUE(quiet_moment(shared()));
  ASSERT_TRUE(eventually([&] { return !holds_package(); }));
  EXPECT_TRUE(eventually([&] { return state().error.starts_with("Не удалось установить обновление: "); }));
  EXPECT_FALSE(state().ready);
}

TEST_F(UpdateThreadTest, TheQuietStatesAreTheFiveOfTheSyncWorker) {
  // The quiet states are listed first, then the busy ones.
  for (const char* quiet : {"idle", "setup", "login", "paused", "offline"}) {
    set_sync_state(quiet);
    EXPECT_TRUE(quiet_moment(shared())) << quiet;
  }
  for (const char* busy : {"syncing", "error", "warning"}) {
    set_sync_state(busy);
    EXPECT_FALSE(quiet_moment(shared())) << busy;
  }
}

TEST_F(UpdateThreadTest, TheCommandsReadTheRecordAndInstallAtOnce) {
  EXPECT_EQ(call_text("update_state").value(), kInitial);
  EXPECT_EQ(call_text("install_update").error(), "Обновление ещё не скачано");
  run_update(*core.updates);
  ASSERT_TRUE(state().ready);
  spoil_package();
  // The install_update command installs even while syncing; only the thread waits for a quiet
  // moment.
  set_sync_state("syncing");  // the command does not wait for a quiet moment
  EXPECT_EQ(call_text("install_update").error(), "the signature does not match the package");
  EXPECT_EQ(json::parse(call_text("update_state").value())["error"],
            "Не удалось установить обновление: the signature does not match the package");
  // The failed installation dropped the package, so another call finds none.
  EXPECT_EQ(call_text("install_update").error(), "Обновление ещё не скачано");
}

TEST(BridgeUpdateSettingsTest, TheEnvironmentReplacesTheBuiltInSettings) {
  const UpdaterSettings built_in{"https://orvella.ru/downloads/latest.json", "KEY"};
  {
    // With both variables given as nullopt, the built-in settings come back unchanged.
    ScopedEnv url("ORVELLA_UPDATE_URL", std::nullopt);
    ScopedEnv key("ORVELLA_UPDATE_PUBKEY", std::nullopt);
    const auto settings = headless::updater_settings_from_env(built_in);
    EXPECT_EQ(settings->manifest_url, built_in.manifest_url);
    EXPECT_EQ(settings->public_key, "KEY");
  }
  {
    // When both are set, both built-in values are replaced, including with an http address on the
    // loopback.
    ScopedEnv url("ORVELLA_UPDATE_URL", "http://127.0.0.1:9/downloads/latest.json");
    ScopedEnv key("ORVELLA_UPDATE_PUBKEY", "OTHER");
    const auto settings = headless::updater_settings_from_env(built_in);
    EXPECT_EQ(settings->manifest_url, "http://127.0.0.1:9/downloads/latest.json");
    EXPECT_EQ(settings->public_key, "OTHER");
  }
  // With only the URL set, to an http address outside the loopback, no settings are given.
  ScopedEnv url("ORVELLA_UPDATE_URL", "http://example.test/downloads/latest.json");
  EXPECT_FALSE(headless::updater_settings_from_env(built_in).has_value());
}

}  // namespace
}  // namespace orvella::test
