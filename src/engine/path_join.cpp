#include "engine/path_join.hpp"

#include <algorithm>

namespace orvella {

namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& path) {
  const auto found = map.find(path);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<PathRow> join_by_path(const RemoteMap& remote, const EntryMap& entries, const LocalMap& local) {
  std::vector<PathRow> rows = join_stored(remote, entries);
  add_local(rows, remote, entries, local);
  return rows;
}

std::vector<PathRow> join_stored(const RemoteMap& remote, const EntryMap& entries) {
  // Nearly every path has an entry once a tree is in step, so the entries (already in byte
  // order) lead, and the other two maps are each looked up once per entry.
  std::vector<PathRow> rows;
  rows.reserve(std::max(remote.size(), entries.size()));
  for (const auto& [path, entry] : entries) rows.push_back({path, find_in(remote, path), &entry, nullptr});
  return rows;
}

void add_local(std::vector<PathRow>& rows, const RemoteMap& remote, const EntryMap& entries, const LocalMap& local) {
  // The rows are the entries, one each and in the map's order, so each row's key is at hand.
  std::size_t remote_found = 0, local_found = 0;
  auto entry = entries.begin();
  for (PathRow& row : rows) {
    row.local = find_in(local, (entry++)->first);
    remote_found += row.remote != nullptr;
    local_found += row.local != nullptr;
  }
  if (remote_found == remote.size() && local_found == local.size()) return;

  // The paths without an entry, sorted, merged in.
  std::vector<PathRow> unstored;
  if (remote_found < remote.size()) {
    for (const auto& [path, node] : remote) {
      if (!entries.contains(path)) unstored.push_back({path, &node, nullptr, find_in(local, path)});
    }
  }
  if (local_found < local.size()) {
    for (const auto& [path, item] : local) {
      if (!entries.contains(path) && !remote.contains(path)) unstored.push_back({path, nullptr, nullptr, &item});
    }
  }
  const auto by_path = [](const PathRow& a, const PathRow& b) { return a.path < b.path; };
  std::sort(unstored.begin(), unstored.end(), by_path);
  const auto middle = rows.insert(rows.end(), unstored.begin(), unstored.end());
  std::inplace_merge(rows.begin(), middle, rows.end(), by_path);
}

}  // namespace orvella
