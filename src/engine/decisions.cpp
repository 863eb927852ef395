#include "engine/decisions.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <vector>

#include "api/endpoints.hpp"
#include "engine/transfers.hpp"
#include "platform/text.hpp"

namespace orvella {

namespace {

// The three views of one file path and the digest of its local file, computed at most once.
class FileCase {
 public:
  FileCase(SyncContext& context, std::string_view path, const RemoteNode* r, const Entry* e, const LocalItem* l,
           DigestCache& digests)
      : context_(context), path_(path), r_(r), e_(e), l_(l), digests_(digests) {}

  std::expected<void, SyncError> decide() {
    if (r_ && e_ && l_) return both_sides_known();
    if (r_ && e_) return gone_locally();
    if (r_ && l_) return both_without_entry();
    if (r_) return download_node(context_, path_, *r_);
    if (e_ && l_) {
      if (same_size_and_time()) move_to_recycle_bin(context_.root, path_);
      // A changed file stays and is sent as a new file by the next pass.
      delete_entry(context_.store, path_);
      return {};
    }
    if (e_) {
      delete_entry(context_.store, path_);
      return {};
    }
    return upload_new();
  }

 private:
  bool same_size_and_time() const {
    return static_cast<std::int64_t>(l_->size) == e_->size && l_->mtime == e_->mtime;
  }
  bool remote_changed() const { return r_->version_id != e_->version_id; }

  std::expected<const std::string*, SyncError> digest() {
    std::string key(path_);
    if (const auto cached = digests_.find(key); cached != digests_.end()) return &cached->second;
    auto computed = file_sha256(local_path(context_.root, path_));
    if (!computed) return std::unexpected(sync_error_from_io(computed.error()));
    return &digests_.insert_or_assign(std::move(key), std::move(*computed)).first->second;
  }

  void adopt(const std::optional<std::string>& digest) {
    put_entry(context_.store, path_, r_->id, "file", r_->version_id, digest, static_cast<std::int64_t>(l_->size),
              l_->mtime);
  }

  std::expected<void, SyncError> both_sides_known() {
    const bool same = same_size_and_time();
    const std::string* d = nullptr;
    if (!same) {
      auto computed = digest();
      if (!computed) return std::unexpected(std::move(computed.error()));
      d = *computed;
    }
    const bool local_changed = !same && (!e_->sha256 || *d != *e_->sha256);
    const bool changed_remote = remote_changed();
    if (!local_changed && !changed_remote) {
      if (e_->missing || !same) adopt(e_->sha256);
      return {};
    }
    if (!local_changed) return download_node(context_, path_, *r_);
    if (!changed_remote) {
      auto sent = upload_local_file(context_, path_, *d, e_->version_id, false);
      if (!sent && sent.error().kind == SyncError::Kind::Conflict) return make_conflict_copy(context_, path_, *r_);
      return sent;
    }
    return adopt_or_conflict(*d);
  }

  std::expected<void, SyncError> gone_locally() {
    if (e_->restore) return download_node(context_, path_, *r_);
    if (e_->missing) return {};
    if (remote_changed()) return download_node(context_, path_, *r_);
    mark_entry(context_.store, path_, true, false);
    return {};
  }

  std::expected<void, SyncError> both_without_entry() {
    if (r_->sha256) {
      auto d = digest();
      if (!d) return std::unexpected(std::move(d.error()));
      return adopt_or_conflict(**d, *r_->sha256);
    }
    if (r_->size != static_cast<std::int64_t>(l_->size)) return make_conflict_copy(context_, path_, *r_);
    return compare_contents();
  }

  std::expected<void, SyncError> adopt_or_conflict(const std::string& d) {
    return r_->sha256 ? adopt_or_conflict(d, *r_->sha256) : make_conflict_copy(context_, path_, *r_);
  }
  std::expected<void, SyncError> adopt_or_conflict(const std::string& d, const std::string& remote_digest) {
    if (d != remote_digest) return make_conflict_copy(context_, path_, *r_);
    adopt(d);
    return {};
  }

  // The disk gives no digest and the sizes match: fetch the disk's bytes and compare.
  std::expected<void, SyncError> compare_contents() {
    auto d = digest();
    if (!d) return std::unexpected(std::move(d.error()));
    const auto temp = temp_folder(context_.root);
    std::error_code error;
    std::filesystem::create_directories(temp, error);
    if (error) return std::unexpected(sync_error_from_io(error));
    const auto check = temp / ("check-" + format_i64(r_->id) + ".part");
    if (auto fetched = download_to_file(context_.api, r_->id, r_->version_id, check); !fetched) {
      return std::unexpected(SyncError(fetched.error()));
    }
    auto remote_digest = file_sha256(check);
    std::filesystem::remove(check, error);
    if (!remote_digest) return std::unexpected(sync_error_from_io(remote_digest.error()));
    return adopt_or_conflict(**d, *remote_digest);
  }

  std::expected<void, SyncError> upload_new() {
    auto d = digest();
    if (!d) return std::unexpected(std::move(d.error()));
    auto sent = upload_local_file(context_, path_, **d, std::nullopt, true);
    // A name taken on the disk meanwhile: the file stays local and the next pass decides again.
    if (!sent && sent.error().kind == SyncError::Kind::Conflict) return {};
    return sent;
  }

  SyncContext& context_;
  std::string_view path_;
  const RemoteNode* r_;
  const Entry* e_;
  const LocalItem* l_;
  DigestCache& digests_;
};

}  // namespace

std::expected<void, SyncError> decide_files(SyncContext& context, const RemoteMap& remote, const EntryMap& entries,
                                            const LocalMap& local, DigestCache& digests) {
  // The three views of one file path, gathered once so that no path is looked up again.
  struct FilePath {
    std::string_view path;
    const RemoteNode* r = nullptr;
    const Entry* e = nullptr;
    const LocalItem* l = nullptr;
  };
  const auto by_path = [](const FilePath& a, const FilePath& b) { return a.path < b.path; };

  // The disk's files and the local files, each path once, in byte order.
  std::vector<FilePath> found;
  found.reserve(remote.size() + local.size());
  for (const auto& [path, node] : remote) {
    if (node.kind != "file") continue;
    const auto l = local.find(path);
    found.push_back({path, &node, nullptr, l != local.end() && !l->second.is_dir ? &l->second : nullptr});
  }
  for (const auto& [path, item] : local) {
    if (item.is_dir) continue;
    const auto r = remote.find(path);
    if (r == remote.end() || r->second.kind != "file") found.push_back({path, nullptr, nullptr, &item});
  }
  std::sort(found.begin(), found.end(), by_path);

  // Joined with the entry map, which is in byte order too: a found path takes its entry of any
  // kind; a stored file found on neither side becomes a path of its own.
  std::vector<FilePath> stored_only;
  auto next = found.begin();
  for (const auto& [path, entry] : entries) {
    while (next != found.end() && next->path < path) ++next;
    if (next != found.end() && next->path == path) {
      next->e = &entry;
    } else if (entry.kind == "file") {
      stored_only.push_back({path, nullptr, &entry, nullptr});
    }
  }
  std::vector<FilePath> paths;
  paths.reserve(found.size() + stored_only.size());
  std::merge(found.begin(), found.end(), stored_only.begin(), stored_only.end(), std::back_inserter(paths), by_path);

  for (const FilePath& file : paths) {
    if (context.shared.paused.load()) return std::unexpected(SyncError::stopped());
    if (auto done = FileCase(context, file.path, file.r, file.e, file.l, digests).decide(); !done) return done;
  }
  return {};
}

}  // namespace orvella
