// Everything the reference disk server holds: accounts, devices, companies, the trees, open
// uploads and deletion confirmations, with the operations that both the HTTP handlers and the
// control API use. Not thread-safe; DevServer holds one lock around every use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devserver.hpp"
#include "tree.hpp"

namespace orvella::devserver {

struct AccountState {
  AccountSeed seed;
  std::set<std::string> used_backup_codes;
  Tree tree;
};

struct Company {
  std::string name;
  Tree tree;
  std::string scope = "1";
  bool editable = true;
  std::set<std::int64_t> readonly;
};

struct Device {
  std::int64_t id = 0;
  std::string email;
  std::string name;
  std::string platform;
  std::string token;
};

struct Upload {
  std::string id;
  std::string email;
  TreeKey tree;
  bool file_form = true;  // false: streamed form, no digest
  std::optional<std::int64_t> base_version;
  bool if_absent = false;
  std::string name;
  std::optional<std::int64_t> parent;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t parts = 0;
  std::map<std::uint64_t, std::string> data;  // part number -> bytes
};

struct Confirmation {
  std::string id;
  std::string email;
  std::vector<std::int64_t> node_ids;
  std::vector<std::string> required;
  std::vector<std::string> done;
  std::string state = "pending";
  std::optional<std::string> failure;
  int wrong_codes = 0;
  std::chrono::steady_clock::time_point created;
};

// A node together with the tree that holds it.
struct Located {
  TreeKey key;
  Tree* tree = nullptr;
  Node* node = nullptr;
};

std::string random_hex(std::size_t bytes);

class Model {
 public:
  explicit Model(Options options) : options_(std::move(options)) {}
  const Options& options() const { return options_; }

  void add_account(const AccountSeed& seed);
  AccountState* account(const std::string& email);
  Company* company(const std::string& name);
  Company* company_of(const AccountState& account);
  Tree* tree(const TreeKey& key);
  NodeInfo info(const Tree& tree, const Node& node) const;

  Device& add_device(const std::string& email, std::string name, std::string platform);
  Device* device_by_token(const std::string& token);
  std::vector<Device> devices(const std::string& email) const;
  void remove_device(std::int64_t id);

  std::optional<Located> locate(std::int64_t node_id);
  // The node, when it lies in the account's own tree or its company's tree.
  std::optional<Located> locate_for(const AccountState& account, std::int64_t node_id);
  // 403 when the account may not change what lies in `key` under the top folder `top`
  // (none: the top level of the tree).
  std::expected<void, DevError> may_write(const AccountState& account, const TreeKey& key,
                                          std::optional<std::int64_t> top);

  // A folder when `data` is none, else a file with `data` as its first version.
  std::expected<Node*, DevError> create_node(const TreeKey& key, std::optional<std::int64_t> parent,
                                             const std::string& name, std::optional<std::string> data);
  std::int64_t add_version(Tree& tree, Node& node, std::string data);


  std::map<std::string, Upload> uploads;
  std::map<std::string, Confirmation> confirmations;

 private:
  Version make_version(std::string data);

  Options options_;
  std::map<std::string, AccountState> accounts_;
  std::map<std::string, Company> companies_;
  std::map<std::int64_t, Device> devices_;
  std::unordered_map<std::int64_t, TreeKey> node_trees_;
  std::int64_t next_node_id_ = 1;
  std::int64_t next_version_id_ = 1;
  std::int64_t next_device_id_ = 1;
};

}  // namespace orvella::devserver
