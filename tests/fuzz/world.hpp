// One randomized sequence run in-process: the scenario harness's real folder, real stores and
// reference server, driven step by step, with the oracle that knows every content the user
// ever wrote and checks, whenever both sides settle, that none of it is lost and that the two
// sides agree.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/program_process.hpp"
#include "fuzz/steps.hpp"
#include "sync/sync_harness.hpp"

namespace orvella::fuzz {

// The outcome of a sequence: the first broken rule, with the index of the step it showed at.
struct Failure {
  std::size_t step = 0;
  std::string what;
};

// The disk as settling compares it: every live node's path with its id and current version.
using DiskVersions = std::map<std::string, std::pair<std::int64_t, std::optional<std::int64_t>>>;

class FuzzWorld : public test::SyncWorld {
 public:
  // `as_process`: the program runs as orvella-headless until the first Settle, which kills it
  // and settles in-process on its databases.
  explicit FuzzWorld(bool as_process = false);
  ~FuzzWorld();

  // Runs the steps in order; the first failure ends the run.
  std::optional<Failure> run(const std::vector<Step>& steps);

 private:
  std::optional<std::string> apply(std::size_t index, const Step& step);
  std::expected<void, SyncError> pass();
  void program_pass();
  std::optional<std::string> settle();
  std::optional<std::string> check();
  void restart_program();

  // The user's changes.
  void local_write(const std::string& path, const std::string& contents);
  void local_remove(const std::string& path);
  void disk_write_file(const std::string& path, const std::string& contents);
  std::optional<std::int64_t> disk_folder(const std::string& path);
  void disk_remove(const std::string& path);
  void disk_move(const std::string& from, const std::string& to);
  void delete_remote_item(std::int64_t which);
  bool move_clashing_kinds_aside();

  // What the oracle keeps: contents that must stay findable, and the disk's nodes that only
  // a deliberate deletion on the disk may remove.
  std::set<std::string> findable(const std::string& except_local = {},
                                      const std::set<std::int64_t>& except_nodes = {}) const;
  void forget_unless_kept(const std::vector<std::string>& contents, const std::string& except_local,
                          const std::set<std::int64_t>& except_nodes = {});
  std::set<std::int64_t> disk_subtree(const std::string& path) const;
  DiskVersions disk_versions() const;
  std::vector<std::string> every_version(const std::set<std::int64_t>& ids) const;

  std::unique_ptr<ProgramProcess> program_;
  std::filesystem::path data_;  // where state.db and company.db lie
  std::set<std::string> written_;
  std::set<std::int64_t> seen_nodes_;
  std::set<std::int64_t> deleted_on_disk_;
};

}  // namespace orvella::fuzz
