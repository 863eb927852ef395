/*
 * Implements the Tree declared in tree.hpp using three structures kept in step: nodes_ holds every
 * node ever created, deleted ones included; live_children_ indexes only live nodes by parent and
 * name; and by_seq_ maps each node's latest sequence value back to its id. Every mutation (create,
 * add_version, move, remove) ends in touch, which gives the node a new sequence value and a UTC
 * timestamp, so changes() can page through by_seq_ after a cursor. link and unlink key on the
 * node's current parent and name, so those fields must change only while the node is unlinked.
 */
#include "tree.hpp"

#include <openssl/evp.h>

#include <ctime>

namespace orvella::devserver {
namespace {

// A missing parent means the top level and uses index key 0, which relies on node ids starting
// above 0, as the Model's counter does.
std::int64_t key(std::optional<std::int64_t> parent) { return parent.value_or(0); }

std::string now_text() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

// Each digest byte becomes two lowercase hex digits, high nibble first (0xA5 gives "a5"), so a
// SHA-256 digest yields 64 characters.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::int64_t Node::size() const {
  const Version* v = current();
  return v ? static_cast<std::int64_t>(v->data->size()) : 0;
}

const Version* Node::version(std::int64_t version_id) const {
  for (const auto& v : versions) {
    if (v.id == version_id) return &v;
  }
  return nullptr;
}

Node* Tree::find(std::int64_t id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

const Node* Tree::find(std::int64_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Only live nodes sit in this index, so a deleted node's name is free again for a new sibling.
const Node* Tree::live_child(std::optional<std::int64_t> parent, const std::string& name) const {
  auto dir = live_children_.find(key(parent));
  if (dir == live_children_.end()) return nullptr;
  auto it = dir->second.find(name);
  return it == dir->second.end() ? nullptr : find(it->second);
}

std::vector<const Node*> Tree::live_children(std::optional<std::int64_t> parent) const {
  std::vector<const Node*> out;
  auto dir = live_children_.find(key(parent));
  if (dir == live_children_.end()) return out;
  for (const auto& [name, id] : dir->second) out.push_back(find(id));
  return out;
}

std::expected<void, DevError> Tree::check_parent(std::optional<std::int64_t> parent) const {
  if (!parent) return {};
  const Node* p = find(*parent);
  if (!p || p->deleted || !p->folder) return std::unexpected(DevError{404, "Папка не найдена"});
  return {};
}

std::expected<Node*, DevError> Tree::create(std::int64_t id, std::optional<std::int64_t> parent, bool folder,
                                            const std::string& name, std::optional<Version> first) {
  if (auto ok = check_parent(parent); !ok) return std::unexpected(ok.error());
  if (live_child(parent, name)) return std::unexpected(DevError{409, "Имя уже занято"});
  Node& node = nodes_[id];
  node.id = id;
  node.parent = parent;
  node.folder = folder;
  node.name = name;
  if (first) node.versions.push_back(std::move(*first));
  link(node);
  touch(node);
  return &node;
}

void Tree::add_version(Node& node, Version version) {
  node.versions.push_back(std::move(version));
  touch(node);
}

std::expected<void, DevError> Tree::move(Node& node, std::optional<std::int64_t> parent, const std::string& name) {
  if (auto ok = check_parent(parent); !ok) return std::unexpected(ok.error());
  // Walks up from the target parent; reaching the node itself means the move would put a folder
  // inside its own subtree. The find calls rely on every ancestor of a valid parent still existing
  // in nodes_.
  for (auto up = parent; up; up = find(*up)->parent) {
    if (*up == node.id) return std::unexpected(DevError{400, "Папку нельзя переместить в её же вложенную папку"});
  }
  const Node* other = live_child(parent, name);
  // A node that matches itself is allowed through, so re-saving the same parent and name succeeds.
  if (other && other != &node) return std::unexpected(DevError{409, "Имя уже занято"});
  // unlink has to run before parent and name change, because it erases the entry under the old
  // values.
  unlink(node);
  node.parent = parent;
  node.name = name;
  link(node);
  touch(node);
  return {};
}

void Tree::remove(Node& node) {
  if (node.deleted) return;
  // Children first, so every descendant is reported before the folder that held it.
  for (const Node* child : live_children(node.id)) remove(*find(child->id));
  unlink(node);
  node.deleted = true;
  touch(node);
}

std::vector<const Node*> Tree::chain(const Node& node) const {
  std::vector<const Node*> out;
  // Prepending while walking up leaves the list ordered from the top-level ancestor down to the
  // node.
  for (const Node* n = &node; n; n = n->parent ? find(*n->parent) : nullptr) out.insert(out.begin(), n);
  return out;
}

std::string Tree::path_of(const Node& node) const {
  std::string path;
  for (const Node* n : chain(node)) {
    if (!path.empty()) path += '/';
    path += n->name;
  }
  return path;
}

std::int64_t Tree::top_of(const Node& node) const { return chain(node).front()->id; }

Tree::Page Tree::changes(std::int64_t since, std::int64_t page_size) const {
  Page page;
  page.cursor = since;
  // The cursor also moves past hidden and skipped nodes, so the next call does not scan them
  // again. With page_size 2 and visible changes at 5, 6 and 7 after since 4, the page holds 5 and
  // 6, the cursor is 6 and more is true.
  for (auto it = by_seq_.upper_bound(since); it != by_seq_.end(); ++it) {
    const Node* node = find(it->second);
    // A first sync starting from 0 has no use for nodes that are already gone.
    if (since == 0 && node->deleted) continue;
    const bool hidden = hidden_ && top_of(*node) == *hidden_;
    if (!hidden && static_cast<std::int64_t>(page.items.size()) >= page_size) {
      page.more = true;
      break;
    }
    if (!hidden) page.items.push_back(node);
    page.cursor = it->first;
  }
  return page;
}

void Tree::touch(Node& node) {
  // Dropping the old entry keeps each node listed once, at its most recent change.
  if (node.seq != 0) by_seq_.erase(node.seq);
  node.seq = ++seq_;
  by_seq_[node.seq] = node.id;
  node.updated_at = now_text();
}

void Tree::link(const Node& node) { live_children_[key(node.parent)][node.name] = node.id; }

void Tree::unlink(const Node& node) {
  auto dir = live_children_.find(key(node.parent));
  if (dir == live_children_.end()) return;
  dir->second.erase(node.name);
  if (dir->second.empty()) live_children_.erase(dir);
}

}  // namespace orvella::devserver
