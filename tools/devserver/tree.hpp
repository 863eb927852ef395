// One tree of the reference disk server (a personal disk or a company's folders): nodes,
// their versions, the per-tree change sequence and the paged change feed. Node and version ids
// come from the caller's server-wide counters. Not thread-safe; the server holds its lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "devserver.hpp"

namespace orvella::devserver {

struct Version {
  std::int64_t id = 0;
  std::shared_ptr<const std::string> data;
  std::string sha256;
};

struct Node {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent;
  bool folder = false;
  std::string name;
  bool deleted = false;
  std::int64_t seq = 0;
  std::string updated_at;
  std::vector<Version> versions;  // oldest first; files only

  std::int64_t size() const;
  const Version* current() const { return versions.empty() ? nullptr : &versions.back(); }
  const Version* version(std::int64_t version_id) const;
};

std::string sha256_hex(const std::string& data);

class Tree {
 public:
  struct Page {
    std::vector<const Node*> items;
    std::int64_t cursor = 0;
    bool more = false;
  };

  Node* find(std::int64_t id);
  const Node* find(std::int64_t id) const;
  const Node* live_child(std::optional<std::int64_t> parent, const std::string& name) const;
  std::vector<const Node*> live_children(std::optional<std::int64_t> parent) const;

  // 404 for a parent that is missing, deleted or a file; 409 for a live sibling of that name.
  // A file is created with its first version, as one change.
  std::expected<Node*, DevError> create(std::int64_t id, std::optional<std::int64_t> parent, bool folder,
                                        const std::string& name, std::optional<Version> first = std::nullopt);
  void add_version(Node& node, Version version);
  std::expected<void, DevError> move(Node& node, std::optional<std::int64_t> parent, const std::string& name);
  // Deletes the node and every live descendant, each with its own sequence value.
  void remove(Node& node);

  std::vector<const Node*> chain(const Node& node) const;  // from the top down to the node
  std::string path_of(const Node& node) const;
  std::int64_t top_of(const Node& node) const;  // id of the top-level ancestor (or the node)

  // Nodes changed after `since` in sequence order; since 0 leaves deleted nodes out. Nodes
  // under a hidden folder (the Safe's) are never listed.
  Page changes(std::int64_t since, std::int64_t page_size) const;
  // Keeps the folder and everything ever inside it out of the change feed.
  void hide_from_changes(std::int64_t folder_id) { hidden_ = folder_id; }
  std::int64_t sequence() const { return seq_; }

 private:
  std::expected<void, DevError> check_parent(std::optional<std::int64_t> parent) const;
  void touch(Node& node);
  void link(const Node& node);
  void unlink(const Node& node);

  std::unordered_map<std::int64_t, Node> nodes_;
  std::map<std::int64_t, std::int64_t> by_seq_;  // sequence -> node id
  std::map<std::int64_t, std::map<std::string, std::int64_t>> live_children_;  // parent (0: top) -> name -> id
  std::int64_t seq_ = 0;
  std::optional<std::int64_t> hidden_;
};

}  // namespace orvella::devserver
