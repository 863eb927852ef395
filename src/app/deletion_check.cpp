#include "app/deletion_check.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ui_paths.hpp"
#include "app/withdrawal_texts.hpp"
#include "engine/pulls.hpp"
#include "store/sync_state.hpp"

namespace orvella {

namespace {

std::string withdrawal_text(std::string_view text, std::string_view path) {
  std::string filled(text);
  return filled.replace(filled.find("{}"), 2, path);
}

// Whether anything stands at the page path on the computer now: a file, folder or link at its
// name (links are not followed). The company tree lies in its folder of the same name inside the
// sync folder, so a page path is relative to the sync folder for both trees.
bool stands_on_computer(const std::optional<std::string>& folder, const std::string& path) {
  struct stat st {};
  return folder && ::lstat((std::filesystem::path(*folder) / path).c_str(), &st) == 0;
}

// The live nodes of a disk tree by id: the store's copy, brought up to date with the changes read
// since.
struct DiskNode {
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::optional<std::int64_t> version_id;
};
using DiskTree = std::unordered_map<std::int64_t, DiskNode>;

DiskTree stored_tree(Store& store) {
  DiskTree tree;
  for (RemoteRow& row : load_remote_tree(store)) {
    tree.emplace(row.id, DiskNode{row.parent_id, std::move(row.name), row.version_id});
  }
  return tree;
}

void take_change(DiskTree& tree, const SyncNode& item) {
  if (item.deleted) {
    tree.erase(item.id);
  } else {
    tree.insert_or_assign(item.id, DiskNode{item.parent_id, item.name, item.version_id});
  }
}

// The node's names from the top of the tree joined by "/"; none when it or a folder above it is
// not in the tree, or the chain of parents loops.
std::optional<std::string> path_in(const DiskTree& tree, std::int64_t id) {
  std::vector<const std::string*> names;
  for (std::optional<std::int64_t> at = id; at;) {
    const auto node = tree.find(*at);
    if (node == tree.end() || names.size() == tree.size()) return std::nullopt;
    names.push_back(&node->second.name);
    at = node->second.parent_id;
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path += **name;
  }
  return path;
}

// Why the target is not in the tree as it was recorded: gone from its path, or another version.
std::optional<std::string> target_changed(const DiskTree& tree, const DeletionTarget& target) {
  if (path_in(tree, target.node_id) != target.path) return withdrawal_text(kGoneFromDiskText, target.page_path);
  if (!target.folder && tree.at(target.node_id).version_id != target.version_id) {
    return withdrawal_text(kChangedOnDiskText, target.page_path);
  }
  return std::nullopt;
}

// The folder target that holds a node of this parent, at any depth; none when none does.
const DeletionTarget* folder_above(const DiskTree& tree, std::optional<std::int64_t> parent,
                                   const std::unordered_map<std::int64_t, const DeletionTarget*>& folders) {
  for (std::size_t steps = 0; parent && steps <= tree.size(); ++steps) {
    if (const auto folder = folders.find(*parent); folder != folders.end()) return folder->second;
    const auto node = tree.find(*parent);
    if (node == tree.end()) return nullptr;
    parent = node->second.parent_id;
  }
  return nullptr;
}

// changed_on_disk for the targets of one tree. A new or changed node inside a folder being
// deleted counts: the user did not see it. One deleted there or moved out of it does not: it is
// not deleted by the confirmation any more, which deletes the rest as the user saw it.
std::expected<std::optional<std::string>, ApiError> changed_in_tree(Store& store, const Api& api, bool company,
                                                                    const TreeMark& mark,
                                                                    const std::vector<const DeletionTarget*>& targets) {
  DiskTree tree = stored_tree(store);
  std::unordered_map<std::int64_t, const DeletionTarget*> folders;
  for (const DeletionTarget* target : targets) {
    if (target->folder) folders.emplace(target->node_id, target);
  }
  const auto first_changed = [&]() -> std::optional<std::string> {
    for (const DeletionTarget* target : targets) {
      if (auto why = target_changed(tree, *target)) return why;
    }
    return std::nullopt;
  };
  // A pass may have taken the change in already.
  std::optional<std::string> why = first_changed();
  if (why) return why;
  const auto read = read_changes(api, {company, mark.scope}, mark.cursor, [&](const std::vector<SyncNode>& items) {
    for (const SyncNode& item : items) take_change(tree, item);
    for (const SyncNode& item : items) {
      if (item.deleted) continue;
      if (const DeletionTarget* folder = folder_above(tree, item.parent_id, folders)) {
        why = withdrawal_text(kChangedOnDiskText, folder->page_path);
        return true;
      }
    }
    why = first_changed();
    return why.has_value();
  });
  if (!read) return std::unexpected(read.error());
  // Without a company, or with another scope of its tree, nothing of the recorded tree is known.
  if (*read == FeedRead::NoCompany) return withdrawal_text(kGoneFromDiskText, targets.front()->page_path);
  if (*read == FeedRead::OtherScope) return withdrawal_text(kChangedOnDiskText, targets.front()->page_path);
  return why;
}

}  // namespace

OpenDeletion record_deletion(Shared& shared, std::span<const std::string> paths) {
  OpenDeletion deletion;
  // The cursors before the entries: a change pulled in between is read again, never missed.
  deletion.personal.cursor = get_cursor(*shared.store);
  deletion.company.cursor = get_cursor(*shared.company_store);
  deletion.company.scope = get_config(*shared.company_store, "scope").value_or("");
  const auto entries = entries_for_paths(shared, paths);
  std::unordered_map<const Store*, DiskTree> trees;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!entries[i]) continue;
    const Entry& entry = *entries[i];
    const UiPathStore where = ui_path_store(shared, paths[i]);
    auto [tree, fresh] = trees.try_emplace(&where.store);
    if (fresh) tree->second = stored_tree(where.store);
    // The path the user knows. The version the disk held as far as this computer knew: a pull
    // may have brought one newer than the copy deleted here (the item stays listed), which a
    // deletion asked again after a withdrawal for it then deletes.
    const auto node = tree->second.find(entry.node_id);
    deletion.targets.push_back({.page_path = paths[i],
                                .company = &where.store == shared.company_store.get(),
                                .path = where.path,
                                .node_id = entry.node_id,
                                .folder = entry.kind == "folder",
                                .version_id = node != tree->second.end() ? node->second.version_id : entry.version_id,
                                .deleted_here = entry.missing});
  }
  return deletion;
}

std::optional<std::string> changed_on_computer(Shared& shared, const OpenDeletion& deletion) {
  std::vector<std::string> paths;
  for (const DeletionTarget& target : deletion.targets) {
    if (target.deleted_here) paths.push_back(target.page_path);
  }
  const auto folder = get_config(*shared.store, "folder");
  const auto entries = entries_for_paths(shared, paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stands_on_computer(folder, paths[i]) || (entries[i] && !entries[i]->missing)) {
      return withdrawal_text(kBackOnComputerText, paths[i]);
    }
    if (!entries[i]) return withdrawal_text(kGoneFromDiskText, paths[i]);
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, ApiError> changed_on_disk(Shared& shared, const Api& api,
                                                                    const OpenDeletion& deletion) {
  for (const bool company : {false, true}) {
    std::vector<const DeletionTarget*> targets;
    for (const DeletionTarget& target : deletion.targets) {
      if (target.company == company) targets.push_back(&target);
    }
    if (targets.empty()) continue;
    Store& store = company ? *shared.company_store : *shared.store;
    auto why = changed_in_tree(store, api, company, company ? deletion.company : deletion.personal, targets);
    if (!why || *why) return why;
  }
  return std::nullopt;
}

}  // namespace orvella
