// What one reconcile pass shares about the tree it brings into step (the personal tree or the
// company tree): SyncContext, the disk's nodes as the pass sees them (RemoteNode) and the
// working collections. The sync worker builds a context per pass; reconcile, the file
// decisions and the transfers use it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/api.hpp"
#include "engine/shared.hpp"
#include "platform/tree_root.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

namespace orvella {

enum class SyncArea {
  Personal,
  CompanyReadOnly,  // the company tree, which this user may only read
  CompanyEditable,  // the company tree, writable below its top folders except the read-only ones
};

// An item that a pass left alone for a fault of that item only (a link on its way, a file
// and a folder with one name, no access), and why: named to the user, retried next pass.
struct SkippedItem {
  std::string path;
  std::string reason;

  bool operator==(const SkippedItem&) const = default;
};

struct SyncContext {
  // A fresh context: no folder ids yet, the detail throttle starting now.
  SyncContext(const TreeRoot& tree_, SyncArea area_, std::set<std::int64_t> readonly_ids_, Shared& shared_,
              Store& store_, const Api& api_)
      : tree(tree_),
        root(tree.path()),
        last_detail(std::chrono::steady_clock::now()),
        readonly_ids(std::move(readonly_ids_)),
        area(area_),
        shared(shared_),
        store(store_),
        api(api_) {}

  const TreeRoot& tree;  // the root's handle: every local read and write of the pass goes through it
  std::filesystem::path root;  // the sync folder, or its "Файлы компании" for the company tree
  std::chrono::steady_clock::time_point last_detail;  // when the last progress text was published
  std::set<std::int64_t> readonly_ids;  // company top folders this user may not change
  SyncArea area;
  Shared& shared;
  Store& store;  // state.db or company.db
  const Api& api;
  std::unordered_map<std::string, std::int64_t> folder_ids;  // disk folders known to the pass, by path
  std::vector<SkippedItem> skipped;  // topmost items only: nothing below a skipped path is listed
  // Folders whose disks are not connected (unplugged_folders), left alone by the pass.
  std::vector<std::string> unplugged;
};

// One live node of the disk tree; its path in the tree is its key in the remote map.
struct RemoteNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string kind;  // "file" or "folder"
  std::string name;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
};

// The working collections of one pass, keyed by relative path.
using RemoteMap = std::unordered_map<std::string, RemoteNode>;
using EntryMap = std::map<std::string, Entry>;
using DigestCache = std::unordered_map<std::string, std::string>;

// Live disk nodes the pass leaves out although their chain of names reaches the top: a name on
// the way is one the scan ignores or a local path may not hold, or the chain is too deep. An
// item stored for one of them was renamed or moved on the disk, not deleted there. By id, with
// the node's path when only ignored names keep it out (a local item may follow it there), else
// none.
using UnseenNodes = std::unordered_map<std::int64_t, std::optional<std::string>>;

// The number of "/" in the path: the key of every sort by depth.
inline std::size_t path_depth(std::string_view path) {
  std::size_t depth = 0;
  for (char c : path) depth += c == '/';
  return depth;
}

}  // namespace orvella
