// The reference disk server: an in-memory disk server that tests start in-process on a free
// loopback port and drive over HTTP like the client, plus a control API to seed accounts,
// change the trees "from another device", read back what the server holds and inject faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/crypto.hpp"

namespace orvella::devserver {

// Fixed test codes: the authenticator code of every account that has one, and the code that
// the "email" and "new_email" confirmation factors expect.
inline constexpr const char* kTotpCode = "123456";
inline constexpr const char* kEmailCode = "424242";

struct Options {
  std::uint16_t port = 0;                 // 0: a free port
  std::int64_t page_size = 500;           // change feed items per page
  std::uint64_t part_bytes = 5'242'880;   // upload part size
  std::uint64_t empty_file_parts = 1;     // parts of an empty upload (1 or 0)
  std::chrono::milliseconds confirmation_lifetime = std::chrono::minutes(10);
  std::string downloads{};                // folder served under /downloads/ (the update files); empty: none
  // Called, on the request's thread, with "METHOD PATH" of each request whose reply a Hold
  // fault is about to hold.
  std::function<void(const std::string&)> on_hold{};
};

struct AccountSeed {
  std::string email{};
  std::string password{};
  std::string name{};
  bool totp = false;                      // asks kTotpCode (or a backup code) at login
  std::vector<std::string> backup_codes{};  // single-use login codes, e.g. "abcd-efgh"
  // Factors a deletion confirmation asks, in order. Codes: "password" the account's password,
  // "totp" kTotpCode, "email" and "new_email" kEmailCode.
  std::vector<std::string> factors = {"password", "email"};
  std::optional<std::string> company{};   // company name; the company is created when new
  nlohmann::json vault = nullptr;         // the VaultKeys record, or null: no Safe
};

// One of the trees: an account's personal tree or a company's tree.
struct TreeKey {
  bool company = false;
  std::string owner;  // account e-mail, or company name
  static TreeKey personal(std::string email) { return {false, std::move(email)}; }
  static TreeKey of_company(std::string name) { return {true, std::move(name)}; }
};

struct VersionInfo {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::string sha256;
};

struct NodeInfo {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  bool folder = false;
  std::string name;
  std::string path;  // names from the top of the tree joined by "/"
  std::int64_t size = 0;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> sha256;
  bool deleted = false;
  std::int64_t seq = 0;  // the tree's change sequence at the node's last change
  std::vector<VersionInfo> versions;  // oldest first
};

struct DeviceInfo {
  std::int64_t id = 0;
  std::string name;
  std::string platform;
  std::string token;
};

// A control-API failure: the HTTP status the same change would get and its detail.
struct DevError {
  int status = 0;
  std::string detail;
};

enum class FaultAction {
  Status,  // answer `status` with `body`
  Close,   // close the connection without answering
  Hang,    // accept and never answer (until the server stops)
  Cut,     // handle normally but close after `cut_after` body bytes
  Delay,   // wait `delay`, then handle normally
  Hold,    // handle normally but, after `cut_after` body bytes, wait for release_held() (or stop)
};

// Applies to the next `times` requests whose method equals `method` (empty: any) and whose
// path, with or without the "/api/v1" prefix, starts with `path_prefix`.
struct Fault {
  std::string method{};
  std::string path_prefix{};
  FaultAction action = FaultAction::Status;
  int times = 1;
  int status = 500;
  std::string body{};
  std::uint64_t cut_after = 0;  // Cut and Hold: the body bytes sent before the cut or the hold
  std::chrono::milliseconds delay{0};
};

// An enabled Safe: its root folder, its master key and the key record the server answers.
struct SafeSeed {
  std::int64_t root_id = 0;
  KeyBytes master;
  nlohmann::json record;
};

class DevServer {
 public:
  explicit DevServer(Options options = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::expected<void, std::string> start();  // after stop(): the same port again
  void stop();
  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  const Options& options() const;

  // Accounts and devices.
  void add_account(const AccountSeed& seed);
  std::string add_device(const std::string& email, const std::string& name = "test");  // its token
  std::vector<DeviceInfo> devices(const std::string& email) const;
  void set_vault(const std::string& email, nlohmann::json vault);
  // Enables the account's Safe: a new top folder "Сейф" in its tree, kept out of the change
  // feed with all it will hold, and a key record (make_vault_keys) for the phrase and the
  // recovery key.
  std::expected<SafeSeed, DevError> enable_safe(const std::string& email, std::string_view phrase,
                                                std::string_view recovery_key, std::uint32_t iterations = 1000);

  // The folder whose files GET /downloads/{name} serves (empty: none).
  void set_downloads(std::string folder);

  // Company settings seen in the company feed.
  void set_company_scope(const std::string& company, const std::string& scope);
  void set_company_editable(const std::string& company, bool editable);
  void set_company_readonly(const std::string& company, std::vector<std::int64_t> folder_ids);

  // Direct changes, as if made from another device; each moves the tree's change sequence.
  // No name rules are applied: tests may plant names a client must refuse.
  std::expected<std::int64_t, DevError> create_folder(const TreeKey& tree, std::optional<std::int64_t> parent,
                                                      const std::string& name);
  std::expected<std::int64_t, DevError> create_file(const TreeKey& tree, std::optional<std::int64_t> parent,
                                                    const std::string& name, std::string contents);
  std::expected<std::int64_t, DevError> add_version(std::int64_t node_id, std::string contents);  // version id
  std::expected<void, DevError> rename_node(std::int64_t node_id, const std::string& name);
  std::expected<void, DevError> move_node(std::int64_t node_id, std::optional<std::int64_t> parent,
                                          const std::string& name);
  std::expected<void, DevError> delete_node(std::int64_t node_id);  // with its subtree
  // Drops the digest of the file's current version, so the feed reports it as null (as for
  // files stored before digests were kept). Not a change: call it before the client pulls.
  std::expected<void, DevError> forget_sha256(std::int64_t node_id);

  // Reading back.
  std::optional<NodeInfo> node(std::int64_t node_id) const;
  std::optional<NodeInfo> node_at(const TreeKey& tree, const std::string& path) const;  // live nodes only
  std::vector<NodeInfo> live_nodes(const TreeKey& tree) const;  // ordered by path
  std::optional<std::string> contents(std::int64_t node_id, std::optional<std::int64_t> version = {}) const;
  std::int64_t sequence(const TreeKey& tree) const;

  // Counters. Endpoints are named by method and route, e.g. "PATCH /nodes/{id}", "POST /uploads",
  // "GET /nodes/{id}/download", "PUT /uploads/{id}/parts/{n}"; unknown routes count under their path.
  std::int64_t request_count(const std::string& endpoint) const;
  std::map<std::string, std::int64_t> request_counts() const;
  std::int64_t connection_count() const;
  void reset_counts();

  void add_fault(Fault fault);
  void clear_faults();
  // Lets every reply held by a Hold fault send the rest of its body.
  void release_held();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvella::devserver
