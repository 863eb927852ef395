// The reconcile pass's three views joined by path: for every path that the disk, the stored
// entries or the computer holds, what each of them has there. Built by the pass once its maps
// are read and rebuilt only when one of them changes, so that its phases sweep one sorted list
// instead of looking every path up in every map again.
#pragma once

#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "engine/local_scan.hpp"

namespace orvella {

// One path with the disk's node, the stored entry and the local item there, each of any kind
// and null when that side has nothing at the path. The pointers and the path point into the
// maps the row was joined from and stay valid while those maps are not changed.
struct PathRow {
  std::string_view path;
  const RemoteNode* remote = nullptr;
  const Entry* entry = nullptr;
  const LocalItem* local = nullptr;
};

// Every path of the three maps once, in byte order: join_stored followed by add_local.
std::vector<PathRow> join_by_path(const RemoteMap& remote, const EntryMap& entries, const LocalMap& local);

// The first half of the join, which needs no scan: a row for every entry, in byte order, with
// the disk's node at its path.
std::vector<PathRow> join_stored(const RemoteMap& remote, const EntryMap& entries);

// The second half: each row of `rows` (from join_stored over the same maps) gets the local item
// at its path, and the paths that only the disk or the computer has are merged in as rows.
void add_local(std::vector<PathRow>& rows, const RemoteMap& remote, const EntryMap& entries, const LocalMap& local);

}  // namespace orvella
