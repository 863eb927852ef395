// The JSON records of the disk server's API as plain values. Reading them strictly from
// a reply and writing request bodies is json_records.hpp; the store keeps SyncNode pages.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvella {

// One node of a tree in a change feed.
struct SyncNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id{};
  std::string kind{};  // "folder" or "file"
  std::string name{};
  std::int64_t size = 0;
  std::optional<std::int64_t> version_id{};
  std::optional<std::string> sha256{};
  bool deleted = false;
  bool operator==(const SyncNode&) const = default;
};

// One page of the personal change feed.
struct SyncChanges {
  std::vector<SyncNode> items{};
  std::int64_t cursor = 0;
  bool more = false;
};

// One page of the company change feed.
struct CompanyChanges {
  std::vector<SyncNode> items{};
  std::int64_t cursor = 0;
  bool more = false;
  std::string company{};
  std::string scope{};
  bool editable = false;
  std::vector<std::int64_t> readonly{};
};

// One entry of a folder listing.
struct FolderItem {
  std::int64_t id = 0;
  std::string kind{};
  std::string name{};
  std::int64_t size = 0;
  std::string updated_at{};
  bool operator==(const FolderItem&) const = default;
};

struct FolderOut {
  std::vector<FolderItem> items{};
  std::vector<FolderItem> path{};
};

struct NodeRef {
  std::int64_t id = 0;
};

struct UploadOut {
  std::string id{};
  std::uint64_t part_bytes = 0;
  std::uint64_t parts = 0;
};

struct UploadDone {
  NodeRef node{};
  std::int64_t version_id = 0;
};

struct Account {
  std::string email{};
  std::string name{};
  bool totp_enabled = false;
};

struct LoginResult {
  std::string token{};
  Account user{};
};

struct VaultKeys {
  std::uint32_t iterations = 0;
  std::string salt{};
  std::string iv{};
  std::string wrapped{};
  std::string recovery_iv{};
  std::string recovery_wrapped{};
  std::int64_t root_id = 0;
};

}  // namespace orvella
