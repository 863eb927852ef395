/*
 * Drives the headless program as a child process over its local HTTP bridge. start launches it,
 * reads the bridge address from the child's first output line, and logs in; the folder is set only
 * the first time. Every request posts a JSON command to /invoke with the bridge's bearer token.
 * pass, crash_during_pass and pause_during_pass each ask for a cycle, wait through the worker's
 * wake pause, and then poll, kill or pause. The destructor kills any running child.
 */
#include "fuzz/program_process.hpp"

#include <httplib.h>

#include <cstdlib>
#include <thread>

namespace orvella::fuzz {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The worker's pause between a wake and its cycle.
constexpr auto kWakePause = 1500ms;

}  // namespace

ProgramProcess::ProgramProcess(std::string server, std::string email, std::string password, std::filesystem::path folder)
    : server_(std::move(server)), email_(std::move(email)), password_(std::move(password)), folder_(std::move(folder)) {
  std::error_code error;
  // Clears what an earlier run left, so the program starts with no stored state; errors such as a
  // missing folder are ignored.
  std::filesystem::remove_all(data_folder(), error);
}

ProgramProcess::~ProgramProcess() { kill_hard(); }

std::filesystem::path ProgramProcess::data_folder() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "ru.orvella.desktop";
}

json ProgramProcess::invoke(const std::string& cmd, json args) {
  httplib::Client client(bridge_.host, bridge_.port);
  client.set_read_timeout(30, 0);
  client.set_bearer_token_auth(bridge_.token.c_str());
  auto res = client.Post("/invoke", json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), "application/json");
  // A failed or non-200 call is recorded as a test failure but returns a null json, so the
  // caller's own check on the reply fails too instead of the run stopping.
  EXPECT_TRUE(res && res->status == 200) << cmd;
  return res && res->status == 200 ? json::parse(res->body) : json();
}

void ProgramProcess::start() {
  child_ = std::make_unique<test::Child>(std::vector<std::string>{ORVELLA_HEADLESS_EXE, "--credentials", "memory"},
                                         std::map<std::string, std::string>{});
  bridge_ = test::parse_listening(child_->line());
  const json login = invoke("login", {{"server", server_}, {"email", email_}, {"password", password_}, {"totp", nullptr}});
  EXPECT_EQ(login["ok"], true) << login;
  if (!folder_chosen_) {
    const json chosen = invoke("set_folder", {{"folder", folder_.string()}});
    EXPECT_EQ(chosen["ok"], true) << chosen;
    folder_chosen_ = true;
  }
}

void ProgramProcess::pass() {
  invoke("sync_now");
  // Waiting past the wake pause first lets the poll below see the cycle already under way, not the
  // idle state before it.
  std::this_thread::sleep_for(kWakePause + 100ms);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Polls every 50 ms until the state is no longer "syncing" or 20 s have passed; a longer cycle
  // is left running.
  while (invoke("state")["value"]["state"] == "syncing" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
}

void ProgramProcess::crash_during_pass(int delay_ms) {
  invoke("sync_now");
  std::this_thread::sleep_for(kWakePause + std::chrono::milliseconds(delay_ms));
  kill_hard();
  start();
}

void ProgramProcess::pause_during_pass(int delay_ms) {
  invoke("sync_now");
  std::this_thread::sleep_for(kWakePause + std::chrono::milliseconds(delay_ms));
  command("pause", {{"paused", true}});
}

void ProgramProcess::command(const std::string& cmd, json args) {
  const json reply = invoke(cmd, std::move(args));
  EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply;
}

void ProgramProcess::kill_hard() {
  if (child_) child_->kill_hard();
  child_.reset();
}

}  // namespace orvella::fuzz
