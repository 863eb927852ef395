/*
 * Keeps in memory the accounts, companies, devices and file trees of the reference server.
 * Personal trees belong to accounts and shared trees to companies. node_trees_ maps each created
 * node id to its tree's key, so locate can resolve an id without knowing the tree. Node, version
 * and device ids come from counters that only grow, so a removed id is not handed out again. Model
 * takes no lock of its own.
 */
#include "model.hpp"

#include <openssl/rand.h>

namespace orvella::devserver {

// Writes two hex digits per byte, high nibble first, so random_hex(32) gives 64 characters.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Adding an existing email replaces only its seed and keeps its tree. A company is created once,
// and an existing one is left as it is.
void Model::add_account(const AccountSeed& seed) {
  AccountState& state = accounts_[seed.email];
  state.seed = seed;
  if (seed.company && !companies_.contains(*seed.company)) companies_[*seed.company].name = *seed.company;
}

AccountState* Model::account(const std::string& email) {
  auto it = accounts_.find(email);
  return it == accounts_.end() ? nullptr : &it->second;
}

Company* Model::company(const std::string& name) {
  auto it = companies_.find(name);
  return it == companies_.end() ? nullptr : &it->second;
}

Company* Model::company_of(const AccountState& account) {
  return account.seed.company ? company(*account.seed.company) : nullptr;
}

// The owner is a company name when key.company is set, and an e-mail address otherwise. Returns
// null when no such owner exists.
Tree* Model::tree(const TreeKey& key) {
  if (key.company) {
    Company* c = company(key.owner);
    return c ? &c->tree : nullptr;
  }
  AccountState* a = account(key.owner);
  return a ? &a->tree : nullptr;
}

// version_id and sha256 keep their defaults when the node has no current version.
NodeInfo Model::info(const Tree& tree, const Node& node) const {
  NodeInfo out;
  out.id = node.id;
  out.parent_id = node.parent;
  out.folder = node.folder;
  out.name = node.name;
  out.path = tree.path_of(node);
  out.size = node.size();
  if (const Version* v = node.current()) {
    out.version_id = v->id;
    out.sha256 = v->sha256;
  }
  out.deleted = node.deleted;
  out.seq = node.seq;
  for (const auto& v : node.versions) {
    out.versions.push_back({v.id, static_cast<std::int64_t>(v.data->size()), v.sha256});
  }
  return out;
}

Device& Model::add_device(const std::string& email, std::string name, std::string platform) {
  std::int64_t id = next_device_id_++;
  Device& device = devices_[id];
  device = Device{id, email, std::move(name), std::move(platform), random_hex(32)};
  return device;
}

// A linear scan over all devices; the first match wins.
Device* Model::device_by_token(const std::string& token) {
  for (auto& [id, device] : devices_) {
    if (device.token == token) return &device;
  }
  return nullptr;
}

std::vector<Device> Model::devices(const std::string& email) const {
  std::vector<Device> out;
  for (const auto& [id, device] : devices_) {
    if (device.email == email) out.push_back(device);
  }
  return out;
}

void Model::remove_device(std::int64_t id) { devices_.erase(id); }

std::optional<Located> Model::locate(std::int64_t node_id) {
  auto it = node_trees_.find(node_id);
  if (it == node_trees_.end()) return std::nullopt;
  Tree* t = tree(it->second);
  return Located{it->second, t, t->find(node_id)};
}

// A node in another account's or company's tree is reported as not found, the same as an unknown
// id.
std::optional<Located> Model::locate_for(const AccountState& account, std::int64_t node_id) {
  auto found = locate(node_id);
  if (!found) return std::nullopt;
  const TreeKey& key = found->key;
  bool own = !key.company && key.owner == account.seed.email;
  bool company = key.company && account.seed.company && key.owner == *account.seed.company;
  if (!own && !company) return std::nullopt;
  return found;
}

// Personal trees are always writable. Company trees need the account's company to be editable and
// the top folder not to be read-only: with top 7 in readonly, the result is 403. Without a top,
// only editability is checked.
std::expected<void, DevError> Model::may_write(const AccountState& account, const TreeKey& key,
                                               std::optional<std::int64_t> top) {
  if (!key.company) return {};
  Company* c = company_of(account);
  if (!c || !c->editable || (top && c->readonly.contains(*top))) {
    return std::unexpected(DevError{403, "Нет прав на изменение этой папки"});
  }
  return {};
}

// Data makes a file with a first version, and no data makes a folder. The counter advances only
// when the tree accepts the node, so a failed create leaves the id for the next attempt.
std::expected<Node*, DevError> Model::create_node(const TreeKey& key, std::optional<std::int64_t> parent,
                                                  const std::string& name, std::optional<std::string> data) {
  Tree* t = tree(key);
  if (!t) return std::unexpected(DevError{404, "Дерево не найдено"});
  std::optional<Version> first;
  if (data) first = make_version(std::move(*data));
  auto node = t->create(next_node_id_, parent, !first, name, std::move(first));
  if (node) node_trees_[next_node_id_++] = key;
  return node;
}

// The hash is taken before the data is moved into shared storage.
Version Model::make_version(std::string data) {
  Version v;
  v.id = next_version_id_++;
  v.sha256 = sha256_hex(data);
  v.data = std::make_shared<const std::string>(std::move(data));
  return v;
}

// Returns the id of the version that current() reports after the new version is added.
std::int64_t Model::add_version(Tree& tree, Node& node, std::string data) {
  tree.add_version(node, make_version(std::move(data)));
  return node.current()->id;
}

}  // namespace orvella::devserver
