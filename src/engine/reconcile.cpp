#include "engine/reconcile.hpp"

#include <climits>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/endpoints.hpp"
#include "engine/decisions.hpp"
#include "engine/local_scan.hpp"
#include "engine/path_join.hpp"
#include "engine/pending.hpp"
#include "engine/status_texts.hpp"
#include "engine/transfers.hpp"
#include "engine/tree_names.hpp"
#include "engine/unplugged_folders.hpp"
#include "platform/relative_path.hpp"
#include "platform/volume_folders.hpp"
#include "store/sync_state.hpp"

namespace orvella {

namespace {

constexpr std::size_t kMaxChain = 256;
constexpr std::size_t kMassChangeLimit = 50;
constexpr const char* kMassChangeDetail =
    "Синхронизация приостановлена. Если это не вы, отключите компьютер от сети: прежние версии файлов "
    "сохранены на диске. Если изменения ваши, нажмите «Продолжить».";

bool in_excluded_tree(std::string_view path) {
  for (std::string_view top : {kBackupsFolder, kCompanyFolder}) {
    if (is_at_or_below(path, top)) return true;
  }
  return false;
}

// The disk as the pass sees it: the remote map, and the live nodes it leaves out.
struct DiskView {
  RemoteMap remote;
  UnseenNodes unseen;
};

// Whether a disk node stays on the disk only, as the scan never lists a local item of its name
// there: an ignored name, a file at a Safe part file's name, or, in a folder that is the top of
// a file system on the computer, one of the folders the system keeps there (`parent` is the
// node's folder, none at the top of the tree).
bool stays_on_disk(const TreeRoot& tree, const RemoteRow& row, const std::string* parent) {
  return is_ignored_name(row.name) || (row.kind == "file" && is_safe_part_name(row.name)) ||
         (is_volume_folder_name(row.name) && tree.volume_top(parent ? *parent : std::string()));
}

// Phase 1: every live node whose whole chain of names is known and safe, under its path. A
// node whose local path below `tree` would pass the system's limit is left out like a hostile
// name, as is one whose name is too long for a file system.
DiskView build_remote_map(Store& store, const TreeRoot& tree) {
  const std::size_t root_length = tree.path().native().size();
  auto rows = load_remote_tree(store);
  std::unordered_map<std::int64_t, std::size_t> index_of;
  index_of.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index_of.emplace(rows[i].id, i);

  // Each row's path is built once, from its parent's path and its own name, so every name is
  // checked once however many nodes lie below it. A row without a path once settled stays out
  // of the map, and so does everything below it.
  enum class State : std::uint8_t { Unknown, Climbing, Settled };
  std::vector<State> state(rows.size(), State::Unknown);
  std::vector<std::optional<std::string>> paths(rows.size());
  std::vector<std::size_t> chain_length(rows.size(), 0);  // names from the row up to the top
  std::vector<char> reaches_top(rows.size(), false);      // every parent up the chain is live
  std::vector<char> ignored(rows.size(), false);          // a name of the path is one the scan ignores
  std::vector<std::size_t> climbed;
  for (std::size_t start = 0; start < rows.size(); ++start) {
    if (state[start] != State::Unknown) continue;
    // Climb until the chain reaches the top, a settled row, or breaks: a parent that is not
    // among the live rows (deleted, or not arrived yet), or one met before on this climb (a cycle).
    std::size_t at = start;
    std::optional<std::size_t> settled_parent;
    bool broken = false;
    while (true) {
      state[at] = State::Climbing;
      climbed.push_back(at);
      if (!rows[at].parent_id) break;
      const auto parent = index_of.find(*rows[at].parent_id);
      if (parent == index_of.end() || state[parent->second] == State::Climbing) {
        broken = true;
        break;
      }
      at = parent->second;
      if (state[at] == State::Settled) {
        settled_parent = at;
        break;
      }
    }
    // Settle the climbed rows from the top down. A hostile name from the server never reaches a
    // local path, and neither does anything below it. Nodes the scan would never see locally
    // stay on the disk only, with everything below them: brought down, they would read as
    // deleted on the computer; their paths are kept apart, for the local items that follow
    // them there.
    const std::string* parent_path = settled_parent ? (paths[*settled_parent] ? &*paths[*settled_parent] : nullptr)
                                                    : nullptr;
    const bool whole = !broken && (!settled_parent || reaches_top[*settled_parent]);
    bool usable = whole && (!settled_parent || parent_path);
    bool ignored_above = settled_parent && ignored[*settled_parent];
    std::size_t length = settled_parent ? chain_length[*settled_parent] : 0;
    for (auto row = climbed.rbegin(); row != climbed.rend(); ++row) {
      const std::string& name = rows[*row].name;
      chain_length[*row] = ++length;
      reaches_top[*row] = whole;
      usable = usable && length <= kMaxChain && is_safe_name(name) && name.size() <= NAME_MAX;
      if (usable) {
        paths[*row] = parent_path ? *parent_path + "/" + name : name;
        usable = root_length + 1 + paths[*row]->size() < PATH_MAX;
        if (!usable) paths[*row].reset();
      }
      if (usable) {
        ignored[*row] = ignored_above = ignored_above || stays_on_disk(tree, rows[*row], parent_path);
        parent_path = &*paths[*row];
      }
      state[*row] = State::Settled;
    }
    climbed.clear();
  }

  DiskView disk;
  disk.remote.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A node cut off from the top (its parent deleted or not arrived yet) counts as gone, and
    // so does one in the folders the pass does not take.
    if (!reaches_top[i] || (paths[i] && in_excluded_tree(*paths[i]))) continue;
    RemoteRow& row = rows[i];
    if (!paths[i] || ignored[i]) {
      disk.unseen.emplace(row.id, ignored[i] ? std::move(paths[i]) : std::nullopt);
      continue;
    }
    // Of two nodes at one path the one with the lower id enters, whatever order the rows came in.
    const auto [slot, added] = disk.remote.try_emplace(std::move(*paths[i]));
    if (!added && slot->second.id < row.id) continue;
    slot->second = RemoteNode{row.id,         row.parent_id,    std::move(row.kind), std::move(row.name),
                              row.version_id, std::move(row.sha256), row.size};
  }
  return disk;
}

// The stored entries at `path` and below it.
std::vector<const Entry*> entries_at_or_below(const EntryMap& entries, const std::string& path) {
  std::vector<const Entry*> found;
  if (const auto at = entries.find(path); at != entries.end()) found.push_back(&at->second);
  const std::string prefix = path + "/";
  for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.starts_with(prefix); ++it) {
    found.push_back(&it->second);
  }
  return found;
}

// Mirrors move_entry in the pass's copy of the entries.
void move_in_map(EntryMap& entries, const std::string& from, const std::string& to) {
  std::vector<std::string> moved;
  if (entries.contains(from)) moved.push_back(from);
  const std::string prefix = from + "/";
  for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.starts_with(prefix); ++it) {
    moved.push_back(it->first);
  }
  for (const auto& old_path : moved) {
    auto node = entries.extract(old_path);
    node.key() = to + old_path.substr(from.size());
    node.mapped().path = node.key();
    entries.insert(std::move(node));
  }
}

// The entry map with the store's generation taken just before it was read.
struct StoredEntries {
  std::optional<StoreGeneration> generation;
  EntryMap entries;
};
StoredEntries read_stored_entries(Store& store) {
  auto generation = store_generation(store);
  return {generation, load_entries(store)};
}

struct Pass {
  SyncContext& context;
  RemoteMap remote;
  UnseenNodes unseen;
  EntryMap entries;
  std::optional<StoreGeneration> entries_generation;
  LocalMap local;
  // Folders whose disks are unplugged: what lies there on every side is kept out of the maps.
  std::vector<std::string> unplugged;
  DigestCache digests;
  std::unordered_set<std::string> used;
  // The three maps joined by path; empty until first needed and again whenever a map changes.
  std::vector<PathRow> joined;
  bool joined_current = false;

  // The joined rows of the maps as they are now.
  const std::vector<PathRow>& rows() {
    if (!joined_current) {
      joined = join_by_path(remote, entries, local);
      joined_current = true;
    }
    return joined;
  }

  std::expected<void, SyncError> scan() {
    auto scanned = scan_local(context.tree, context.area != SyncArea::Personal);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    local = std::move(*scanned);
    std::erase_if(local, [&](const auto& item) { return left_alone(item.first); });
    joined_current = false;
    return {};
  }
  // Reads the entry map, unless nothing was written to the store since the last read: the
  // same rows would come back. The generation is taken before the read, so a write racing
  // with it makes the next call read again.
  void reload_entries() {
    if (auto now = store_generation(context.store); now && now == entries_generation) return;
    take_entries(read_stored_entries(context.store));
  }
  void take_entries(StoredEntries stored) {
    entries = std::move(stored.entries);
    entries_generation = stored.generation;
    std::erase_if(entries, [&](const auto& entry) { return left_alone(entry.first); });
    joined_current = false;
  }

  // Whether the path lies where an unplugged disk belongs. Nothing there is seen: no entry
  // is marked, forgotten or restored, nothing is downloaded or created there, and the disk's
  // nodes there count as living where the pass does not show them, as they do.
  bool left_alone(std::string_view path) const { return !unplugged.empty() && within_folders(unplugged, path); }
  void leave_unplugged_alone() {
    for (auto node = remote.begin(); node != remote.end();) {
      if (!left_alone(node->first)) {
        ++node;
        continue;
      }
      unseen.emplace(node->second.id, std::nullopt);
      node = remote.erase(node);
    }
    for (auto& [id, path] : unseen) {
      if (path && left_alone(*path)) path.reset();
    }
    std::erase_if(entries, [&](const auto& entry) { return left_alone(entry.first); });
    std::erase_if(local, [&](const auto& item) { return left_alone(item.first); });
    joined_current = false;
  }

  // Phase 3: follow moves made on the disk. A node renamed to a name the scan ignores is
  // followed too: the local item takes that name and stays on the computer only.
  std::expected<void, SyncError> follow_remote_moves() {
    std::vector<std::pair<std::string, std::string>> candidates;
    std::unordered_map<std::int64_t, const std::string*> path_of;
    // A node has one path, so an entry whose path holds its own node has not moved. Only when
    // some entry does not are the nodes indexed by id to find where its node went.
    const auto& joined_rows = rows();
    const bool all_in_place = std::ranges::all_of(joined_rows, [](const PathRow& row) {
      return !row.entry || row.entry->missing || (row.remote && row.remote->id == row.entry->node_id);
    });
    if (!all_in_place) {
      path_of.reserve(remote.size());
      for (const auto& [path, node] : remote) path_of.emplace(node.id, &path);
      for (const auto& [path, entry] : entries) {
        if (entry.missing) continue;
        const std::string* to = nullptr;
        if (const auto node = path_of.find(entry.node_id); node != path_of.end()) {
          to = node->second;
        } else if (const auto hidden = unseen.find(entry.node_id); hidden != unseen.end() && hidden->second) {
          to = &*hidden->second;
        }
        if (to && *to != path) candidates.emplace_back(path, *to);
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return path_depth(a.first) < path_depth(b.first); });

    bool moved = false;
    for (const auto& [from, to] : candidates) {
      if (!local.contains(from) || local.contains(to) || !context.tree.status(from)) continue;
      if (!entries.contains(from)) continue;
      // Entries still stored at the new path would collide in the store. Those whose nodes are
      // gone from the remote map (an item deleted on the computer, then on the disk) only stand
      // in the way and go with the move; any other leaves the move to a later pass.
      const auto in_the_way = entries_at_or_below(entries, to);
      if (std::ranges::any_of(in_the_way, [&](const Entry* e) { return path_of.contains(e->node_id); })) continue;
      if (const std::string_view parent = parent_path(to); !parent.empty()) {
        if (auto made = context.tree.make_folders(parent); !made) {
          if (auto skipped = skip_item_or_fail(context, to, made.error()); !skipped) return skipped;
          continue;
        }
      }
      if (context.tree.rename(from, to, Replace::No)) continue;
      std::vector<std::string> stale;
      for (const Entry* e : in_the_way) stale.push_back(e->path);
      for (const auto& path : stale) {
        delete_entry(context.store, path);
        entries.erase(path);
      }
      move_entry(context.store, from, to);
      move_in_map(entries, from, to);
      joined_current = false;
      moved = true;
    }
    if (!moved) return {};
    reload_entries();
    return scan();
  }

  void collect_folder_ids() {
    context.folder_ids.clear();
    for (const PathRow& row : rows()) {
      if (row.remote && row.remote->kind == "folder") context.folder_ids.emplace(row.path, row.remote->id);
    }
  }

  // Phase 5: a burst of changed files stops the pass until the user confirms it.
  std::expected<void, SyncError> guard_mass_change() {
    std::size_t changed = 0;
    for (const auto& [path, remote_node, entry, item] : rows()) {
      if (!entry || entry->kind != "file" || entry->missing || !item || item->is_dir) continue;
      if (static_cast<std::int64_t>(item->size) != entry->size || item->mtime != entry->mtime) ++changed;
    }
    if (changed <= kMassChangeLimit || context.shared.allow_mass_change.load()) return {};
    context.shared.paused.exchange(true);
    update_status(context.shared, [&](Status& status) {
      status.state = "warning";
      status.message = "Изменено сразу " + std::to_string(changed) + " файлов";
      status.detail = kMassChangeDetail;
    });
    return std::unexpected(SyncError::stopped());
  }

  // Phase 6: a new local file with the content of a vanished one is that file, moved.
  std::expected<void, SyncError> follow_local_moves() {
    // Both lists are collected in byte order of the paths. A vanished file's node must still
    // be the one at its path: a node deleted on the disk, whose path another node took, cannot
    // be moved (every pass would end on its 404).
    std::unordered_map<std::string, const Entry*> vanished;
    std::vector<std::string> fresh;
    for (const auto& [path, remote_node, entry, item] : rows()) {
      if (entry && entry->kind == "file" && !entry->missing && !item && remote_node &&
          remote_node->id == entry->node_id && entry->sha256) {
        vanished.insert_or_assign(*entry->sha256, entry);
      }
      if (item && !item->is_dir && !remote_node && !entry) fresh.emplace_back(path);
    }

    bool moved = false;
    for (const auto& path : fresh) {
      auto digest = local_digest(context, path);
      if (!digest) return std::unexpected(std::move(digest.error()));
      if (!*digest) continue;
      const std::string& d = digests.insert_or_assign(path, std::move(**digest)).first->second;
      const bool writable = can_write_path(context, path);
      const auto match = vanished.find(d);
      if (match == vanished.end() || !writable || used.contains(match->second->path)) continue;
      const Entry old = *match->second;

      set_status_detail(context, "Перенос: " + path);
      auto parent = ensure_remote_parent(context, path);
      if (!parent) return std::unexpected(std::move(parent.error()));
      if (auto done = move_node(context.api, old.node_id, last_component(path), *parent); !done) {
        return std::unexpected(SyncError(done.error()));
      }
      auto meta = local_size_mtime(context.tree, path);
      if (!meta) return std::unexpected(std::move(meta.error()));
      delete_entry(context.store, old.path);
      put_entry(context.store, path, old.node_id, "file", old.version_id, d, static_cast<std::int64_t>(meta->size),
                meta->mtime);
      used.insert(old.path);
      if (auto node = remote.extract(old.path)) {
        node.key() = path;
        node.mapped().name = std::string(last_component(path));
        node.mapped().parent_id = *parent;
        remote.insert(std::move(node));
        joined_current = false;
      }
      moved = true;
    }
    if (moved) reload_entries();
    return {};
  }

  // Phase 7: every folder of the disk exists locally, or is marked deleted on the computer.
  std::expected<void, SyncError> place_remote_folders() {
    std::vector<PathRow> folders;
    for (const PathRow& row : rows()) {
      if (row.remote && row.remote->kind == "folder") folders.push_back(row);
    }
    for (const PathRow& row : shallow_first(std::move(folders))) {
      const auto& [path, node, entry, item] = row;
      if (!item || !item->is_dir) {
        if (entry && !entry->restore) {
          if (!entry->missing) mark_entry(context.store, path, true, false);
          continue;
        }
        if (auto made = context.tree.make_folders(path); !made) {
          if (auto skipped = skip_item_or_fail(context, path, made.error()); !skipped) return skipped;
          continue;
        }
      } else if (entry && !entry->missing) {
        continue;
      }
      put_entry(context.store, path, node->id, "folder", std::nullopt, std::nullopt, 0, 0);
    }
    return {};
  }

  // Phase 8: new local folders are created on the disk.
  std::expected<void, SyncError> create_local_folders() {
    std::vector<PathRow> fresh;
    for (const PathRow& row : rows()) {
      if (row.local && row.local->is_dir && !row.remote && !row.entry) fresh.push_back(row);
    }
    for (const PathRow& row : shallow_first(std::move(fresh))) {
      const std::string path(row.path);
      if (pass_stopping(context)) return std::unexpected(SyncError::stopped());
      if (!can_write_path(context, path)) continue;
      auto parent = ensure_remote_parent(context, path);
      auto created = parent ? create_remote_folder(context, *parent, path) : std::unexpected(parent.error());
      // A disk file where the folder or one above it belongs: the folder stays local, named.
      if (!created && created.error().kind == SyncError::Kind::Conflict) {
        skip_item(context, path, kSkipTypeClash);
        continue;
      }
      if (!created) return std::unexpected(std::move(created.error()));
    }
    return {};
  }

  // Phase 10: folders gone from the disk are forgotten; an empty local copy goes to the Trash.
  // Only the folders' entries count here. When nothing was written to the store since the
  // entry map was read, the pass's rows hold them; otherwise they are read afresh.
  void drop_vanished_folders() {
    // A folder whose node lives on where the pass does not show it was not deleted on the
    // disk: it stays. So does its entry, unless the node is at the entry's own path, which the
    // scan never lists: that entry is forgotten, as a file's there is, and the folder is left
    // as it is.
    std::vector<std::string> gone;
    std::vector<std::string> left_out;
    const auto sort_out = [&](const std::string& path, const Entry& entry) {
      if (entry.kind != "folder" || context.folder_ids.contains(path)) return;
      const auto hidden = unseen.find(entry.node_id);
      if (hidden == unseen.end()) {
        gone.push_back(path);
      } else if (hidden->second == path) {
        left_out.push_back(path);
      }
    };
    if (auto now = store_generation(context.store); now && now == entries_generation) {
      for (const auto& [path, remote_node, entry, item] : rows()) {
        if (!remote_node && entry) sort_out(std::string(path), *entry);
      }
    } else {
      for (const auto& [path, entry] : load_folder_entries(context.store)) {
        if (!remote.contains(path) && !left_alone(path)) sort_out(path, entry);
      }
    }
    std::stable_sort(gone.begin(), gone.end(),
                     [](const auto& a, const auto& b) { return path_depth(a) > path_depth(b); });
    for (const auto& path : gone) {
      if (context.tree.folder_empty(path).value_or(false)) move_to_recycle_bin(context.tree, path);
      delete_entry(context.store, path);
    }
    for (const auto& path : left_out) delete_entry(context.store, path);
  }

  // Shallowest first; rows of equal depth keep their byte order, so a pass is repeatable.
  static std::vector<PathRow> shallow_first(std::vector<PathRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PathRow& a, const PathRow& b) { return path_depth(a.path) < path_depth(b.path); });
    return rows;
  }
};

}  // namespace

std::expected<void, SyncError> reconcile(SyncContext& context) {
  // The first scan reads only the file system and phases 1 and 2 read only the store, so the
  // scan runs beside the two table reads (on a short-lived thread, or here when none can be
  // started); the pass goes on with both results as if they had been taken one after the other.
  // The entries are read on a thread of their own too: the store serves one read at a time,
  // but the disk tree's paths are built while the entries are read.
  auto first_scan = std::async(std::launch::async | std::launch::deferred, scan_local, std::cref(context.tree),
                               context.area != SyncArea::Personal);
  auto first_entries = std::async(std::launch::async | std::launch::deferred, read_stored_entries,
                                  std::ref(context.store));
  DiskView disk = build_remote_map(context.store, context.tree);
  // Declared before the pass, so that it is waited for once the pass's other maps are freed.
  std::future<void> entries_freed;
  Pass pass{context, std::move(disk.remote), std::move(disk.unseen), {}, {}, {}, {}, {}, {}, {}, false};
  pass.take_entries(first_entries.get());
  pass.joined = join_stored(pass.remote, pass.entries);
  auto scanned = first_scan.get();
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  pass.local = std::move(*scanned);
  pass.unplugged = unplugged_folders(context.store, pass.local, pass.entries);
  context.unplugged = pass.unplugged;
  if (pass.unplugged.empty()) {
    add_local(pass.joined, pass.remote, pass.entries, pass.local);
    pass.joined_current = true;
  } else {
    pass.leave_unplugged_alone();
  }
  if (auto done = pass.follow_remote_moves(); !done) return done;
  pass.collect_folder_ids();
  if (auto done = pass.guard_mass_change(); !done) return done;
  if (auto done = pass.follow_local_moves(); !done) return done;
  if (auto done = pass.place_remote_folders(); !done) return done;
  if (auto done = pass.create_local_folders(); !done) return done;
  pass.reload_entries();
  if (auto done = decide_files(context, pass.rows(), pass.unseen, pass.digests); !done) return done;
  pass.drop_vanished_folders();
  // The maps are many small blocks. The entries, read on a thread of their own and held in
  // that thread's heap, are freed on another thread while this one frees the rest.
  entries_freed = std::async(std::launch::async | std::launch::deferred,
                             [entries = std::move(pass.entries)]() mutable { EntryMap().swap(entries); });
  return {};
}

}  // namespace orvella
