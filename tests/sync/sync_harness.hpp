// The scenario harness of the sync engine: a real sync folder in a temporary directory, real
// state databases, a fresh reference server on loopback with a logged-in device, and helpers
// that change either side and run one cycle (pull, reconcile, pull) as the sync worker does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "api/api.hpp"
#include "devserver.hpp"
#include "engine/context.hpp"
#include "engine/pulls.hpp"
#include "engine/reconcile.hpp"
#include "engine/shared.hpp"
#include "platform/transient_file.hpp"
#include "support/test_support.hpp"
#include "store/sync_state.hpp"
#include "support/recording_desktop.hpp"

namespace orvella::test {

namespace fs = std::filesystem;

inline const std::string kEmail = "ann@example.test";
inline const std::string kCompany = "Acme";
// What the tree maps show for a folder.
inline const std::string kFolder = "<folder>";

using Tree = std::map<std::string, std::string>;

// A RecordingDesktop that also hands every payload to `on_emit` (when set), on the thread that
// sends it: scenarios act in the middle of a pass through it.
class HookedDesktop : public RecordingDesktop {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (on_emit) on_emit(payload);
    RecordingDesktop::emit(event, std::move(payload));
  }
  std::function<void(const std::string& payload)> on_emit;
};

// The world of one scenario: folder, stores, server and device. `set_up` starts it.
class SyncWorld {
 public:
  explicit SyncWorld(devserver::Options options = {}, HttpLimits limits = {})
      : server(std::move(options)), limits_(limits) {}

  void set_up() {
    ASSERT_TRUE(server.start().has_value());
    devserver::AccountSeed seed;
    seed.email = kEmail;
    seed.password = "secret";
    seed.company = kCompany;
    server.add_account(seed);
    api = new_api(server.base_url(), server.add_device(kEmail), limits_);
    auto store = open_store(temp.path() / "state.db");
    auto company = open_store(temp.path() / "company.db");
    ASSERT_TRUE(store && company);
    shared = std::make_unique<Shared>(desktop, std::move(*store), std::move(*company), api, Status{});
    keep_transient_records(temp.path() / "part-files");
    root = temp.path() / "sync";
    fs::create_directories(root);
    auto opened = TreeRoot::open(root);
    ASSERT_TRUE(opened.has_value());
    sync_root.emplace(std::move(*opened));
  }

  // ---- the computer ----
  fs::path at(const std::string& path) const { return root / path; }
  // Writes the file (creating its folders) with a modification time no earlier write shares,
  // so that a rewrite of the same length always reads as a change.
  void write(const std::string& path, const std::string& contents) {
    fs::create_directories(at(path).parent_path());
    std::ofstream(at(path), std::ios::binary) << contents;
    touch(path);
  }
  void touch(const std::string& path) {
    static auto stamp = fs::file_time_type::clock::now();
    stamp += std::chrono::seconds(1);
    fs::last_write_time(at(path), stamp);
  }
  std::string read(const std::string& path) const {
    std::ifstream in(at(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::int64_t local_mtime(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::stat(at(path).c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  void make_dir(const std::string& path) { fs::create_directories(at(path)); }
  void remove(const std::string& path) { fs::remove_all(at(path)); }
  void rename(const std::string& from, const std::string& to) {
    fs::create_directories(at(to).parent_path());
    fs::rename(at(from), at(to));
  }
  // Every file (with its contents) and folder below `base`, without the service folder.
  static Tree tree_of(const fs::path& base) {
    Tree tree;
    if (!fs::exists(base)) return tree;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), base).string();
      if (rel == ".orvella") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) {
        tree[rel] = kFolder;
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        tree[rel] = s.str();
      }
    }
    return tree;
  }
  Tree local_tree() const { return without_stamps(tree_of(root)); }
  // Conflict copy names with their minute replaced by "…", so trees can be compared.
  static Tree without_stamps(const Tree& tree) {
    static const std::string tag = " (конфликт, ПК ";
    Tree out;
    for (const auto& [key, value] : tree) {
      std::string path = key;
      if (const auto start = path.find(tag); start != std::string::npos) {
        const auto from = start + tag.size();
        path.replace(from, path.find(')', from) - from, "…");
      }
      out[path] = value;
    }
    return out;
  }
  // Names of the items in the user's Trash.
  static std::set<std::string> trashed() {
    std::set<std::string> names;
    const fs::path files = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
    std::error_code error;
    for (const auto& item : fs::directory_iterator(files, error)) names.insert(item.path().filename().string());
    return names;
  }

  // ---- the disk ----
  devserver::TreeKey personal() const { return devserver::TreeKey::personal(kEmail); }
  // Creates the file and any missing folders above it; gives the file's id.
  std::int64_t disk_write(const std::string& path, const std::string& contents,
                          const devserver::TreeKey& tree = devserver::TreeKey::personal(kEmail)) {
    const auto slash = path.rfind('/');
    std::optional<std::int64_t> parent;
    if (slash != std::string::npos) parent = disk_dir(path.substr(0, slash), tree);
    if (auto node = server.node_at(tree, path)) {
      EXPECT_TRUE(server.add_version(node->id, contents).has_value());
      return node->id;
    }
    auto id = server.create_file(tree, parent, path.substr(slash == std::string::npos ? 0 : slash + 1), contents);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  std::int64_t disk_dir(const std::string& path, const devserver::TreeKey& tree = devserver::TreeKey::personal(kEmail)) {
    if (auto node = server.node_at(tree, path)) return node->id;
    const auto slash = path.rfind('/');
    std::optional<std::int64_t> parent;
    if (slash != std::string::npos) parent = disk_dir(path.substr(0, slash), tree);
    auto id = server.create_folder(tree, parent, path.substr(slash == std::string::npos ? 0 : slash + 1));
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  std::int64_t disk_id(const std::string& path) const {
    auto node = server.node_at(personal(), path);
    EXPECT_TRUE(node.has_value()) << path;
    return node ? node->id : 0;
  }
  Tree disk_tree(const devserver::TreeKey& tree = devserver::TreeKey::personal(kEmail)) const {
    Tree out;
    for (const auto& node : server.live_nodes(tree)) {
      out[node.path] = node.folder ? kFolder : server.contents(node.id).value_or("");
    }
    return without_stamps(out);
  }
  std::int64_t count(const std::string& endpoint) const { return server.request_count(endpoint); }
  std::int64_t uploads() const { return count("POST /uploads"); }
  std::int64_t downloads() const { return count("GET /nodes/{id}/download"); }
  std::int64_t node_moves() const { return count("PATCH /nodes/{id}"); }

  // ---- the engine ----
  std::map<std::string, Entry> entries() const { return load_entries(*shared->store); }
  // A context on `root`, opened again when a test has moved the sync folder.
  SyncContext personal_context() {
    if (sync_root->path() != root) sync_root.emplace(TreeRoot::open(root).value());
    return SyncContext(*sync_root, SyncArea::Personal, {}, *shared, *shared->store, api);
  }
  // One cycle of the personal tree: pull, reconcile, pull. The items the pass skipped are
  // left in `skipped`, the folders it found unplugged in `unplugged`. `first_detail_at_once` lets the pass show its first progress text at
  // once, which the throttle would otherwise hold back.
  std::expected<void, SyncError> sync(bool first_detail_at_once = false) {
    skipped.clear();
    if (auto pulled = pull_changes(*shared, api); !pulled) return pulled;
    auto context = personal_context();
    if (first_detail_at_once) context.last_detail -= std::chrono::seconds(1);
    auto done = reconcile(context);
    skipped = context.skipped;
    unplugged = context.unplugged;
    if (!done) return done;
    return pull_changes(*shared, api);
  }
  // One cycle during which `act` runs once, on the pass's thread, as soon as the pass shows a
  // progress text that holds `text` (for example "Скачивание: f.txt", before that download).
  std::expected<void, SyncError> sync_acting_on(const std::string& text, const std::function<void()>& act) {
    bool acted = false;
    desktop.on_emit = [&](const std::string& payload) {
      if (acted || payload.find(text) == std::string::npos) return;
      acted = true;
      act();
    };
    auto done = sync(true);
    desktop.on_emit = nullptr;
    EXPECT_TRUE(acted) << "the pass never showed " << text;
    return done;
  }
  // A cycle that must succeed, followed by a clean slate of request counts.
  void synced() {
    auto done = sync();
    ASSERT_TRUE(done.has_value()) << done.error().text;
    server.reset_counts();
  }

  TempFolder temp{disk_base()};
  devserver::DevServer server;
  HookedDesktop desktop;
  Api api;
  std::unique_ptr<Shared> shared;
  fs::path root;
  std::optional<TreeRoot> sync_root;
  std::vector<SkippedItem> skipped;
  std::vector<std::string> unplugged;

 private:
  HttpLimits limits_;
};

class SyncScenario : public ::testing::Test, public SyncWorld {
 public:
  void SetUp() override { set_up(); }
};

}  // namespace orvella::test
