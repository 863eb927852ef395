// The program as a process: orvella-headless on the test's home, logged in to the in-process
// reference server with the account's password (the token lives in memory only, so every
// start logs in again) and syncing the given folder. Sequences that kill the program with
// SIGKILL mid-cycle drive it through here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace orvella::fuzz {

class ProgramProcess {
 public:
  ProgramProcess(std::string server, std::string email, std::string password, std::filesystem::path folder);
  ~ProgramProcess();

  // Starts the program and logs in; the folder is chosen on the first start only.
  void start();
  // Asks for a cycle and waits until it has run.
  void pass();
  // Asks for a cycle, then kills the program `delay_ms` after the cycle begins, and starts it again.
  void crash_during_pass(int delay_ms);
  void kill_hard();
  // Asks for a cycle and pauses the program `delay_ms` after the cycle begins.
  void pause_during_pass(int delay_ms);
  // A command of the page: "pause" with {"paused": ...}, "allow_mass_change".
  void command(const std::string& cmd, nlohmann::json args = nlohmann::json::object());

  // The application data folder: state.db and company.db.
  static std::filesystem::path data_folder();

 private:
  nlohmann::json invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object());

  std::string server_;
  std::string email_;
  std::string password_;
  std::filesystem::path folder_;
  bool folder_chosen_ = false;
  std::unique_ptr<test::Child> child_;
  test::Bridge bridge_;
};

}  // namespace orvella::fuzz
