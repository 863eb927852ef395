// What the sync engine remembers per tree: the disk's tree as last pulled (table remote)
// and the last synchronised state of every local path (table entries), with the resets.
// Used by the change pulls, the reconcile pass, the transfers and the commands. The writes
// (apply_changes and the entry writes) do nothing on a store whose SyncFence is broken.
#pragma once

#include "api/records.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

// One row of entries: the state in which a local path was last synchronised.
struct Entry {
  std::string path;  // relative to the tree's root, components joined by "/"
  std::int64_t node_id = 0;
  std::string kind;  // "folder" or "file"
  std::optional<std::int64_t> version_id;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  bool missing = false;    // deleted on the computer while the disk still holds it
  bool restore = false;    // the user asked to bring it back from the disk
  bool operator==(const Entry&) const = default;
};

// One live (not deleted) node of the disk's tree as last pulled.
struct RemoteRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string kind;
  std::string name;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
  bool operator==(const RemoteRow&) const = default;
};

// Stores one page of the change feed and its cursor in one transaction: either the
// whole page with its cursor is committed or nothing of it.
void apply_changes(Store& store, const std::vector<SyncNode>& nodes, std::int64_t cursor);

// The live rows of remote, in no particular order.
std::vector<RemoteRow> load_remote_tree(Store& store);

// Every entry, keyed by path (byte order).
std::map<std::string, Entry> load_entries(Store& store);
// The folders' entries only, the same way.
std::map<std::string, Entry> load_folder_entries(Store& store);

// Creates or replaces the entry of `path`; both marks of that path are cleared.
void put_entry(Store& store, std::string_view path, std::int64_t node_id, std::string_view kind,
               const std::optional<std::int64_t>& version_id,
               const std::optional<std::string>& sha256, std::int64_t size, std::int64_t mtime);

// Removes the entry of exactly `path`; entries below it stay.
void delete_entry(Store& store, std::string_view path);

// Moves the entry of `old_path` and every entry below it to `new_path`. An entry already
// stored at the new path (or below it) makes the move fail, which is fatal.
void move_entry(Store& store, std::string_view old_path, std::string_view new_path);

// Sets both marks on `path` and every entry below it.
void mark_entry(Store& store, std::string_view path, bool missing, bool restore);

// The folders inside the tree that a pass found to be the top of a mount (a disk of its own or
// a folder bound there), kept as settings: they outlive the program while a disk is unplugged.
// In byte order.
std::vector<std::string> load_volume_tops(Store& store);
void remember_volume_top(Store& store, std::string_view path);
void forget_volume_top(Store& store, std::string_view path);

// Forgets the disk's tree, every entry, the cursor, the volume tops and the backup history.
void reset_sync(Store& store);

// Forgets the disk's tree and the cursor; the entries stay.
void reset_remote_tree(Store& store);

}  // namespace orvella
