/*
 * Runs fuzz step sequences against an in-process reference server and the sync engine, with the
 * program optionally as a separate process, and checks the outcome. apply carries out each step on
 * the local folder, on the server as another device, or on the program. After each step it records
 * in written_ the written contents that ended up findable, and in seen_nodes_ every disk node
 * shown so far. local_remove, disk_remove and delete_remote_item drop from written_ only contents
 * that are gone everywhere, and the disk deletions record their ids in deleted_on_disk_. A Settle
 * step clears faults, passes until one changes nothing, and then check compares both trees against
 * these records.
 */
#include "fuzz/world.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/confirmations.hpp"
#include "app/sync_commands.hpp"
#include "engine/local_scan.hpp"
#include "engine/pending.hpp"
#include "engine/transfers.hpp"
#include "engine/tree_names.hpp"

namespace orvella::fuzz {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devserver::Fault;
using devserver::FaultAction;

// Small upload parts, so that uploads take several requests and faults meet them half-way; a
// short time limit, so that a hung request ends soon.
devserver::Options fuzz_server_options() {
  devserver::Options options;
  options.part_bytes = 4096;
  return options;
}
// A 700 ms request limit ends a hung request quickly, so a Hang fault costs one short pass.
HttpLimits fuzz_limits() { return {.request = 700ms, .connect = 2s}; }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
bool within(const std::string& path, const std::string& top) {
  // within("D/x", "D") and within("D", "D") are true, but within("DE", "D") is false; the slash
  // test excludes the sibling name.
  return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// Every file below `base` with its contents, skipping `skip` (relative to `base`).
void collect_files(const fs::path& base, const std::string& skip, std::set<std::string>& out) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string rel = fs::relative(it->path(), base).string();
    // Neither the .orvella service folder nor the skipped subtree is entered. An iteration error
    // ends the walk and keeps what was gathered so far.
    if (rel == ".orvella" || (!skip.empty() && within(rel, skip))) {
      it.disable_recursion_pending();
      continue;
    }
    // Only contents are kept, not paths, so a file that was moved, renamed or swapped still counts
    // as findable.
    if (it->is_regular_file() && !it->is_symlink()) out.insert(read_bytes(it->path()));
  }
}

fs::path trash_folder() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

// Whether the personal pass leaves the path out: a name the engine ignores anywhere, or the
// company tree's folder at the top (the account has a company).
bool left_out(const std::string& path) {
  // For "D/~$lock.txt", the loop tests "D" and then "~$lock.txt"; any single ignored segment
  // leaves the whole path out.
  if (within(path, std::string(kCompanyFolder))) return true;
  std::size_t from = 0;
  for (;;) {
    const auto slash = path.find('/', from);
    if (is_ignored_name(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from))) return true;
    if (slash == std::string::npos) return false;
    from = slash + 1;
  }
}

// "<12.0>aaaa" gives "<12.0>". Without a '>', npos + 1 wraps to 0 and the tag is empty.
std::string tag_of(const std::string& contents) { return contents.substr(0, contents.find('>') + 1); }

// Every request answered 150 ms late while it lives, so that a kill or a pause by the clock
// falls in the middle of a cycle's transfers.
class Slowed {
 public:
  explicit Slowed(devserver::DevServer& server) : server_(server) {
    // One Delay fault for up to 1000 requests. The destructor clears every fault, not only this
    // one, so the two must not overlap a FaultyPass.
    server_.add_fault({.action = FaultAction::Delay, .times = 1000, .delay = 150ms});
  }
  ~Slowed() { server_.clear_faults(); }
  Slowed(const Slowed&) = delete;
  Slowed& operator=(const Slowed&) = delete;

 private:
  devserver::DevServer& server_;
};

// What one pass changed, for the report of a sequence that does not settle.
using Sides = std::tuple<std::map<std::string, Entry>, test::Tree, DiskVersions>;  // entries, computer, disk

// Lists the endpoints hit (except GET /sync), the entries written or dropped, and whether either
// tree changed, to show what a pass that never settles keeps doing.
std::string describe_change(const Sides& before, const Sides& after, const std::map<std::string, std::int64_t>& requests) {
  const auto& [entries_before, local_before, disk_before] = before;
  const auto& [entries_after, local_after, disk_after] = after;
  std::string out;
  for (const auto& [endpoint, n] : requests) {
    if (!endpoint.starts_with("GET /sync")) out += endpoint + " x" + std::to_string(n) + "; ";
  }
  for (const auto& [path, entry] : entries_after) {
    const auto was = entries_before.find(path);
    if (was == entries_before.end() || !(was->second == entry)) out += "entry " + path + " written; ";
  }
  for (const auto& [path, entry] : entries_before) {
    if (!entries_after.contains(path)) out += "entry " + path + " dropped; ";
  }
  if (local_before != local_after) out += "the computer's tree changed; ";
  if (disk_before != disk_after) out += "the disk's tree changed; ";
  return out;
}

}  // namespace

// data_ starts at the temp folder, where the in-process databases live. The shared Trash is
// emptied so that findable sees only what this sequence put there.
FuzzWorld::FuzzWorld(bool as_process) : SyncWorld(fuzz_server_options(), fuzz_limits()), data_(temp.path()) {
  set_up();
  std::error_code error;
  fs::remove_all(trash_folder(), error);
  if (as_process) {
    program_ = std::make_unique<ProgramProcess>(server.base_url(), test::kEmail, "secret", root);
    program_->start();
  }
}

FuzzWorld::~FuzzWorld() { server.stop(); }

std::optional<Failure> FuzzWorld::run(const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (auto failed = apply(i, steps[i])) return Failure{i, *failed};
  }
  return std::nullopt;
}

std::expected<void, SyncError> FuzzWorld::pass() {
  // The worker skips its cycle while paused.
  if (shared->paused.load()) return {};
  return sync();
}

// A pass of the program, whichever way it runs.
void FuzzWorld::program_pass() {
  if (program_) {
    program_->pass();
  } else {
    (void)pass();
  }
}

void FuzzWorld::restart_program() {
  // The old Shared, which owns both stores, is destroyed before the same database files are opened
  // again, so they are never open twice at once.
  shared.reset();
  auto store = open_store(data_ / "state.db");
  auto company = open_store(data_ / "company.db");
  shared = std::make_unique<Shared>(desktop, std::move(*store), std::move(*company), api, Status{});
}

// ---- the computer ----

void FuzzWorld::local_write(const std::string& path, const std::string& contents) {
  std::error_code error;
  // A write at a folder's path, or below a file where the parent cannot be made, stores nothing;
  // apply then finds those contents unfindable and does not expect them later.
  if (fs::is_directory(at(path), error)) return;
  fs::create_directories(at(path).parent_path(), error);
  if (error) return;
  // The overwritten contents leave written_ unless a copy is found elsewhere; this path is
  // excluded from the search because its contents are about to change.
  if (fs::is_regular_file(at(path), error)) forget_unless_kept({read(path)}, path);
  std::ofstream(at(path), std::ios::binary) << contents;
  if (fs::exists(at(path), error)) touch(path);
}

void FuzzWorld::local_remove(const std::string& path) {
  std::set<std::string> contents;
  std::error_code error;
  // Gathers every file's contents under the path before removing it, then forgets each one that
  // has no copy outside this path.
  if (fs::is_directory(at(path), error)) {
    collect_files(at(path), "", contents);
  } else if (fs::is_regular_file(at(path), error)) {
    contents.insert(read(path));
  } else {
    return;
  }
  fs::remove_all(at(path), error);
  forget_unless_kept({contents.begin(), contents.end()}, path);
}

// ---- the disk ----

std::optional<std::int64_t> FuzzWorld::disk_folder(const std::string& path) {
  // Returns the id of the folder at the path, creating missing folders from the top down. For
  // "D/F" with nothing there, it creates "D" and then "F" inside it. It gives nullopt for the
  // root, when a file stands at the path or at a parent, or when creation fails.
  if (path.empty()) return std::nullopt;
  if (auto node = server.node_at(personal(), path)) return node->folder ? std::optional(node->id) : std::nullopt;
  const std::string parent = parent_of(path);
  std::optional<std::int64_t> parent_id;
  if (!parent.empty()) {
    parent_id = disk_folder(parent);
    if (!parent_id) return std::nullopt;
  }
  auto id = server.create_folder(personal(), parent_id, name_of(path));
  return id ? std::optional(*id) : std::nullopt;
}

void FuzzWorld::disk_write_file(const std::string& path, const std::string& contents) {
  if (auto node = server.node_at(personal(), path)) {
    // A folder at the path makes the write do nothing.
    if (!node->folder) (void)server.add_version(node->id, contents);
    return;
  }
  std::optional<std::int64_t> parent;
  if (!parent_of(path).empty()) {
    parent = disk_folder(parent_of(path));
    if (!parent) return;
  }
  (void)server.create_file(personal(), parent, name_of(path), contents);
}

DiskVersions FuzzWorld::disk_versions() const {
  DiskVersions out;
  // Keeping the node id and version id per path shows a new version, or a node replaced under the
  // same name, as a change.
  for (const auto& node : server.live_nodes(personal())) out[node.path] = {node.id, node.version_id};
  return out;
}

std::set<std::int64_t> FuzzWorld::disk_subtree(const std::string& path) const {
  std::set<std::int64_t> ids;
  for (const auto& node : server.live_nodes(personal())) {
    // within also matches the node at the path itself, so the removed node's own id is included.
    if (within(node.path, path)) ids.insert(node.id);
  }
  return ids;
}

// Gathers every version, not only the latest, matching findable, which counts all versions of a
// live node.
std::vector<std::string> FuzzWorld::every_version(const std::set<std::int64_t>& ids) const {
  std::vector<std::string> out;
  for (const std::int64_t id : ids) {
    const auto node = server.node(id);
    if (!node) continue;
    for (const auto& version : node->versions) {
      if (auto bytes = server.contents(id, version.id)) out.push_back(std::move(*bytes));
    }
  }
  return out;
}

void FuzzWorld::disk_remove(const std::string& path) {
  const auto node = server.node_at(personal(), path);
  if (!node) return;
  const auto ids = disk_subtree(path);
  const auto contents = every_version(ids);
  // The ids are recorded before the deletion so that check accepts these nodes as deleted on
  // purpose. They are also excluded from the search below, so contents held only there are
  // forgotten.
  deleted_on_disk_.insert(ids.begin(), ids.end());
  (void)server.delete_node(node->id);
  forget_unless_kept(contents, {}, ids);
}

void FuzzWorld::disk_move(const std::string& from, const std::string& to) {
  const auto node = server.node_at(personal(), from);
  // Skips when the source is missing, the target is taken, or the target lies inside the source; a
  // missing target parent is created.
  if (!node || server.node_at(personal(), to) || within(to, from)) return;
  std::optional<std::int64_t> parent;
  if (!parent_of(to).empty()) {
    parent = disk_folder(parent_of(to));
    if (!parent) return;
  }
  (void)server.move_node(node->id, parent, name_of(to));
}

void FuzzWorld::delete_remote_item(std::int64_t which) {
  const auto pending = collect_pending(*shared);
  if (pending.empty()) return;
  // For example, which 3 with two pending items picks the second (3 % 2 = 1).
  const std::string path = pending[static_cast<std::size_t>(which) % pending.size()].path;
  const auto stored = entries();
  const auto entry = stored.find(path);
  if (entry == stored.end()) return;
  const auto node = server.node(entry->second.node_id);
  // Only a live node is deleted; its subtree's contents are captured first, while they can still
  // be read.
  if (!node || node->deleted) return;
  const auto ids = disk_subtree(node->path);
  const auto contents = every_version(ids);
  const auto started = delete_remote(*shared, {path});
  if (!started) return;
  const std::string id = (*started)["id"];
  (void)submit_factor(*shared, id, "password", "secret");
  // The password step's reply is not checked; only a "completed" state after the email code
  // counts.
  const auto done = submit_factor(*shared, id, "email", devserver::kEmailCode);
  // An unfinished confirmation records nothing, so if sync later deletes these nodes, check
  // reports it.
  if (!done || (*done)["state"] != "completed") return;
  deleted_on_disk_.insert(ids.begin(), ids.end());
  forget_unless_kept(contents, {}, ids);
}

// ---- the steps ----

std::optional<std::string> FuzzWorld::apply(std::size_t index, const Step& step) {
  // Computed for every step, although only writing steps use it; index makes the tag unique in the
  // sequence.
  const std::string written = contents_of(index, step.n);
  std::error_code error;
  switch (step.op) {
    case Op::LocalWrite:
      local_write(step.a, written);
      break;
    case Op::LocalSameSize: {
      if (!fs::is_regular_file(at(step.a), error)) break;
      const std::string old = read(step.a);
      const auto stamp = fs::last_write_time(at(step.a), error);
      forget_unless_kept({old}, step.a);
      // The new contents keep the old size, and the write time moves by only 1 µs, so a check of
      // size and whole-second time alone would miss the change.
      std::ofstream(at(step.a), std::ios::binary | std::ios::trunc) << contents_of(index, static_cast<std::int64_t>(old.size()));
      fs::last_write_time(at(step.a), stamp + 1us, error);
      break;
    }
    case Op::LocalMkdir:
      fs::create_directories(at(step.a), error);
      break;
    case Op::LocalMove:
      // Skips when the source is missing, the target exists, or the target lies inside the source.
      if (!fs::exists(at(step.a), error) || fs::exists(at(step.b), error) || within(step.b, step.a)) break;
      fs::create_directories(at(step.b).parent_path(), error);
      fs::rename(at(step.a), at(step.b), error);
      break;
    case Op::LocalDelete:
      local_remove(step.a);
      break;
    case Op::LocalSwap: {
      if (step.a == step.b || !fs::is_regular_file(at(step.a), error) || !fs::is_regular_file(at(step.b), error)) break;
      // Swaps through "swap.tmp" in a's folder with three renames; each rename's error is ignored.
      const fs::path aside = at(step.a).parent_path() / "swap.tmp";
      fs::rename(at(step.a), aside, error);
      fs::rename(at(step.b), at(step.a), error);
      fs::rename(aside, at(step.b), error);
      break;
    }
    case Op::LocalDirToFile:
      if (!fs::is_directory(at(step.a), error)) break;
      local_remove(step.a);
      local_write(step.a, written);
      break;
    case Op::LocalBulk:
      for (std::int64_t k = 0; k < step.n; ++k) {
        local_write("Bulk/f" + std::to_string(k), contents_of(index, 20 + k, static_cast<int>(k)));
      }
      break;
    case Op::DiskWrite:
      disk_write_file(step.a, written);
      break;
    case Op::DiskMkdir:
      disk_folder(step.a);
      break;
    case Op::DiskMove:
      disk_move(step.a, step.b);
      break;
    case Op::DiskDelete:
      disk_remove(step.a);
      break;
    case Op::DiskSwap: {
      const auto a = server.node_at(personal(), step.a);
      const auto b = server.node_at(personal(), step.b);
      if (step.a == step.b || !a || !b || a->folder || b->folder) break;
      // Swaps through "swap~". disk_move refuses taken targets, so if "swap~" already exists every
      // move is refused and nothing changes.
      const std::string aside = parent_of(step.a).empty() ? "swap~" : parent_of(step.a) + "/swap~";
      disk_move(step.a, aside);
      disk_move(step.b, step.a);
      disk_move(aside, step.b);
      break;
    }
    case Op::DiskDirToFile: {
      const auto node = server.node_at(personal(), step.a);
      if (!node || !node->folder) break;
      disk_remove(step.a);
      disk_write_file(step.a, written);
      break;
    }
    case Op::BothWrite:
      local_write(step.a, written);
      // The disk gets variant 1, so the two sides hold different contents with different tags.
      disk_write_file(step.a, contents_of(index, step.n, 1));
      break;
    case Op::Pass:
      program_pass();
      break;
    case Op::FaultyPass: {
      // Kinds other than close, hang and cut are HTTP statuses; "503" gives status 503. A hang is
      // forced to happen once, and a cut uses cut_after 10.
      Fault fault{.path_prefix = step.b, .times = static_cast<int>(step.n)};
      if (step.a == kFaultClose) {
        fault.action = FaultAction::Close;
      } else if (step.a == kFaultHang) {
        fault.action = FaultAction::Hang;
        fault.times = 1;
      } else if (step.a == kFaultCut) {
        fault.action = FaultAction::Cut;
        fault.cut_after = 10;
      } else {
        fault.status = std::stoi(step.a);
      }
      server.add_fault(fault);
      program_pass();
      // Clears the faults after the one pass so they do not carry into later steps.
      server.clear_faults();
      break;
    }
    case Op::Pause:
      if (program_) {
        // The slowdown lasts through pause_during_pass, so the pause lands during the cycle's
        // requests.
        const Slowed slowed(server);
        program_->pause_during_pass(static_cast<int>(step.n));
      } else {
        orvella::pause(*shared, true);
      }
      break;
    case Op::Resume:
      if (program_) {
        program_->command("pause", {{"paused", false}});
      } else {
        orvella::pause(*shared, false);
      }
      break;
    case Op::AllowMassChange:
      if (program_) {
        program_->command("allow_mass_change");
      } else {
        orvella::allow_mass_change(*shared);
      }
      break;
    case Op::Restore: {
      const auto pending = collect_pending(*shared);
      if (!pending.empty()) orvella::restore(*shared, {pending[static_cast<std::size_t>(step.n) % pending.size()].path});
      break;
    }
    case Op::DeleteRemote:
      delete_remote_item(step.n);
      break;
    case Op::ServerDown:
      server.stop();
      program_pass();
      // With the server stopped, the pass meets no connection. A failure to restart ends the
      // sequence with this message.
      if (auto started = server.start(); !started) return "the server did not start again: " + started.error();
      break;
    case Op::Restart:
      if (program_) {
        const Slowed slowed(server);
        program_->crash_during_pass(static_cast<int>(step.n));
      } else {
        restart_program();
      }
      break;
    case Op::Settle:
      if (program_) {
        // The program ends; settling goes on in-process on its folder and databases.
        program_.reset();
        // Settling then goes on in-process on the program's own data folder, so its databases are
        // the ones checked.
        data_ = ProgramProcess::data_folder();
        restart_program();
      }
      // Settle returns here and skips the bookkeeping below; a nullopt from check lets run go on
      // to the next step.
      if (auto unsettled = settle()) return unsettled;
      return check();
  }
  // Nodes the disk shows now may only go by a deliberate deletion there.
  for (const auto& node : server.live_nodes(personal())) seen_nodes_.insert(node.id);
  // What the step wrote, as far as it could be stored (a write below a file stores nothing).
  std::vector<std::string> added;
  // Before this switch, every live node id is added to seen_nodes_, so check can tell when one was
  // deleted without a deliberate deletion.
  switch (step.op) {
    case Op::LocalWrite:
    case Op::LocalDirToFile:
    case Op::DiskWrite:
    case Op::DiskDirToFile:
      added = {written};
      break;
    case Op::BothWrite:
      added = {written, contents_of(index, step.n, 1)};
      break;
    case Op::LocalSameSize:
      if (fs::is_regular_file(at(step.a), error)) added = {read(step.a)};
      break;
    case Op::LocalBulk:
      for (std::int64_t k = 0; k < step.n; ++k) added.push_back(contents_of(index, 20 + k, static_cast<int>(k)));
      break;
    default:
      break;
  }
  if (!added.empty()) {
    // Only contents that could be stored count. A LocalWrite below a file writes nothing and is
    // not expected later.
    const auto kept = findable();
    for (std::string& contents : added) {
      if (kept.contains(contents)) written_.insert(std::move(contents));
    }
  }
  return std::nullopt;
}

// ---- settling and the checks ----

bool FuzzWorld::move_clashing_kinds_aside() {
  bool moved = false;
  std::error_code error;
  for (const auto& node : server.live_nodes(personal())) {
    const fs::path local = at(node.path);
    // Acts only where both sides exist and the local kind differs from the disk's. The local item
    // goes to the first free name: "D.moved1", then "D.moved2", and so on.
    if (!fs::exists(fs::symlink_status(local, error)) || fs::is_directory(local, error) == node.folder) continue;
    fs::path aside = local;
    for (int k = 1; fs::exists(fs::symlink_status(aside, error)); ++k) aside = local.string() + ".moved" + std::to_string(k);
    fs::rename(local, aside, error);
    // Counts only when this rename succeeded, so the caller retries only after something actually
    // moved.
    moved = moved || !error;
  }
  return moved;
}

std::optional<std::string> FuzzWorld::settle() {
  server.clear_faults();
  // A paused program with a "warning" status is released through allow_mass_change; any other
  // pause is simply lifted.
  auto resume = [&] {
    std::lock_guard lock(shared->status_mutex);
    return shared->status.state == "warning";
  };
  std::string last_change;
  // At most 12 passes. Every retried failure or changing pass uses one.
  for (int attempt = 0; attempt < 12; ++attempt) {
    if (shared->paused.load()) {
      if (resume()) {
        orvella::allow_mass_change(*shared);
      } else {
        orvella::pause(*shared, false);
      }
    }
    server.reset_counts();
    const auto before = std::make_tuple(entries(), local_tree(), disk_versions());
    auto done = sync();
    if (!done) {
      const auto kind = done.error().kind;
      // Stopped and NoConnection failures are retried, since the server may still be coming back.
      if (kind == SyncError::Kind::Stopped || kind == SyncError::Kind::NoConnection) continue;
      // A file where the disk has a folder, or the reverse, stops every pass (the local
      // folder cannot be made, or its disk twin cannot) until the user moves it away; the
      // user does.
      const bool clash = kind == SyncError::Kind::Io || kind == SyncError::Kind::Conflict;
      if (clash && move_clashing_kinds_aside()) continue;
      return "a pass failed with faults off: " + done.error().text;
    }
    // Settled: a pass that changes nothing on either side or in the store. (A pass may
    // still send requests that fail, such as a folder whose name a pending file holds.)
    const auto after = std::make_tuple(entries(), local_tree(), disk_versions());
    // Settled means the entries, the local tree and the disk versions are all identical before and
    // after the pass.
    if (before == after) {
      // A download does not replace a local folder that stands at its path, so a folder where
      // the disk has a file stays apart without an error; the user moves it away too.
      if (move_clashing_kinds_aside()) continue;
      return std::nullopt;
    }
    last_change = describe_change(before, after, server.request_counts());
  }
  // After 12 passes the report describes only the last pass's change.
  return "both sides do not settle: every pass changes something; the last: " + last_change;
}

std::optional<std::string> FuzzWorld::check() {
  std::error_code error;
  // No part file stays behind.
  for (const auto& item : fs::directory_iterator(root / kServiceFolder / "tmp", error)) {
    return "a part file stays behind: " + item.path().filename().string();
  }
  // Nothing is written beside the sync folder and the databases.
  static const std::set<std::string> beside = {"sync",   "state.db",     "state.db-wal", "state.db-shm",
                                               "company.db", "company.db-wal", "company.db-shm"};
  // Anything in the temp folder other than the sync folder and the database files, including their
  // -wal and -shm files, fails the check.
  for (const auto& item : fs::directory_iterator(temp.path(), error)) {
    if (!beside.contains(item.path().filename().string())) return "written outside the sync folder: " + item.path().string();
  }
  // Every content the user wrote is somewhere.
  const auto kept = findable();
  for (const std::string& contents : written_) {
    // written_ holds only contents that were findable when written and were not deliberately
    // removed everywhere, so any that is missing now is lost data.
    if (!kept.contains(contents)) return "lost: the contents " + tag_of(contents) + " are nowhere";
  }
  // Nothing went from the disk but what was deleted there on purpose.
  for (const std::int64_t id : seen_nodes_) {
    const auto node = server.node(id);
    // A seen node that is now deleted, and is not in deleted_on_disk_, was deleted by sync.
    if (node && node->deleted && !deleted_on_disk_.contains(id)) {
      return "deleted on the disk by sync: " + node->path;
    }
  }
  // The two trees agree apart from pending items and names left out.
  test::Tree pending;  // the trees name conflict copies without their minute; so do these
  for (const auto& item : collect_pending(*shared)) pending[item.path] = item.kind;
  pending = without_stamps(pending);
  auto is_pending = [&](const std::string& path) {
    for (const auto& [top, kind] : pending) {
      // A path counts as pending if it is a pending item or lies below one.
      if (within(path, top)) return true;
    }
    return false;
  };
  auto taking_part = [](const test::Tree& tree) {
    test::Tree out;
    for (const auto& [path, contents] : tree) {
      if (!left_out(path)) out[path] = contents;
    }
    return out;
  };
  const test::Tree disk = taking_part(disk_tree());
  const test::Tree local = taking_part(local_tree());
  // The disk side comes first: every disk path that takes part and is not pending must exist
  // locally with the same contents. Folders compare as test::kFolder.
  for (const auto& [path, contents] : disk) {
    // A pending item stays on the disk; the computer may hold something else at its path.
    if (is_pending(path)) continue;
    const auto here = local.find(path);
    if (here == local.end()) {
      return "on the disk only, not pending: " + path;
    } else if (here->second != contents) {
      // Shows the folder marker as it is and file contents by their tag only.
      auto seen = [](const std::string& value) { return value == test::kFolder ? value : tag_of(value); };
      return "the two sides differ at " + path + ": the computer has " + seen(here->second) + ", the disk " + seen(contents);
    }
  }
  // What the computer holds below a pending item cannot go up while the disk keeps the item
  // there (a pending file takes the name of a new local folder).
  // A file renamed on the disk to a name the engine leaves out stays on the computer as it was.
  const auto stored = entries();
  auto followed_out_of_sight = [&](const std::string& path) {
    const auto entry = stored.find(path);
    if (entry == stored.end()) return false;
    const auto node = server.node(entry->second.node_id);
    // Excuses a local path whose entry's node now sits under a left-out name on the disk.
    return node && !node->deleted && left_out(node->path);
  };
  for (const auto& [path, contents] : local) {
    if (!disk.contains(path) && !is_pending(path) && !followed_out_of_sight(path)) return "on the computer only: " + path;
  }
  return std::nullopt;
}

// Collects the contents of every file under the sync folder (except except_local), in the Trash's
// files, and in every version of each live disk file whose id is not in except_nodes.
std::set<std::string> FuzzWorld::findable(const std::string& except_local, const std::set<std::int64_t>& except_nodes) const {
  std::set<std::string> out;
  collect_files(root, except_local, out);
  collect_files(trash_folder() / "files", "", out);
  for (const auto& node : server.live_nodes(personal())) {
    if (node.folder || except_nodes.contains(node.id)) continue;
    for (const auto& version : node.versions) {
      if (auto bytes = server.contents(node.id, version.id)) out.insert(std::move(*bytes));
    }
  }
  return out;
}

// Drops from written_ each given content that has no copy left. The exclusions name the places
// being removed or overwritten, so a copy there does not count.
void FuzzWorld::forget_unless_kept(const std::vector<std::string>& contents, const std::string& except_local,
                                   const std::set<std::int64_t>& except_nodes) {
  const auto kept = findable(except_local, except_nodes);
  for (const std::string& c : contents) {
    if (!kept.contains(c)) written_.erase(c);
  }
}

}  // namespace orvella::fuzz
