#include "engine/decisions.hpp"

#include <string_view>

#include "engine/transfers.hpp"

namespace orvella {

namespace {

// The three views of one file path and the digest of its local file, computed at most once.
class FileCase {
 public:
  FileCase(SyncContext& context, std::string_view path, const RemoteNode* r, const Entry* e, const LocalItem* l,
           const UnseenNodes& unseen, DigestCache& digests)
      : context_(context), path_(path), r_(r), e_(e), l_(l), unseen_(unseen), digests_(digests) {}

  std::expected<void, SyncError> decide() {
    if (r_ && e_ && e_->kind == "file" && r_->id != e_->node_id) return replaced_on_disk();
    if (r_ && e_ && l_) return both_sides_known();
    if (r_ && e_) return gone_locally();
    if (r_ && l_) return both_without_entry();
    if (r_) return download_node(context_, path_, *r_, nullptr);
    if (e_ && l_) {
      if (same_size_and_time()) {
        // Renamed or moved on the disk where the pass does not follow, not deleted: the file
        // stays as it is, and so does its entry.
        if (unseen_.contains(e_->node_id)) return {};
        move_to_recycle_bin(context_.tree, path_);
      }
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

  // Null when the file cannot be read for a fault of its own: it is skipped for this pass.
  std::expected<const std::string*, SyncError> digest() {
    std::string key(path_);
    if (const auto cached = digests_.find(key); cached != digests_.end()) return &cached->second;
    auto computed = local_digest(context_, path_);
    if (!computed) return std::unexpected(std::move(computed.error()));
    if (!*computed) return nullptr;
    return &digests_.insert_or_assign(std::move(key), std::move(**computed)).first->second;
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
      if (!d) return {};
    }
    const bool local_changed = !same && (!e_->sha256 || *d != *e_->sha256);
    const bool changed_remote = remote_changed();
    if (!local_changed && !changed_remote) {
      if (e_->missing || !same) adopt(e_->sha256);
      return {};
    }
    if (!local_changed) return download_node(context_, path_, *r_, l_);
    if (!changed_remote) {
      auto sent = upload_local_file(context_, path_, *l_, *d, e_->version_id, false);
      if (!sent && sent.error().kind == SyncError::Kind::Conflict) return make_conflict_copy(context_, path_, *r_);
      return sent;
    }
    return adopt_or_conflict(*d);
  }

  // The entry's file was deleted on the disk and another file took its path. The entry is
  // done with as for any file deleted on the disk (an unchanged local copy goes to the Trash,
  // a changed one stays), and the new file is met as one without an entry: downloaded, or
  // adopted or made a conflict copy against what stayed. Comparing versions of two different
  // nodes would overwrite the local copy with the newcomer.
  std::expected<void, SyncError> replaced_on_disk() {
    if (l_ && same_size_and_time()) {
      move_to_recycle_bin(context_.tree, path_);
      // Should the Trash refuse it, the copy stays and is compared with the newcomer.
      if (const auto st = context_.tree.status(path_); !st && st.error() == std::errc::no_such_file_or_directory) {
        l_ = nullptr;
      }
    }
    delete_entry(context_.store, path_);
    e_ = nullptr;
    return decide();
  }

  std::expected<void, SyncError> gone_locally() {
    if (e_->restore) return download_node(context_, path_, *r_, nullptr);
    if (e_->missing) return {};
    if (remote_changed()) return download_node(context_, path_, *r_, nullptr);
    mark_entry(context_.store, path_, true, false);
    return {};
  }

  std::expected<void, SyncError> both_without_entry() {
    if (r_->sha256) {
      auto d = digest();
      if (!d) return std::unexpected(std::move(d.error()));
      if (!*d) return {};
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
    if (!*d) return {};
    auto remote_digest = fetch_digest(context_, *r_);
    if (!remote_digest) return std::unexpected(std::move(remote_digest.error()));
    return adopt_or_conflict(**d, *remote_digest);
  }

  std::expected<void, SyncError> upload_new() {
    auto d = digest();
    if (!d) return std::unexpected(std::move(d.error()));
    if (!*d) return {};
    auto sent = upload_local_file(context_, path_, *l_, **d, std::nullopt, true);
    // A name taken on the disk meanwhile: the file stays local and the next pass decides again.
    if (!sent && sent.error().kind == SyncError::Kind::Conflict) return {};
    return sent;
  }

  SyncContext& context_;
  std::string_view path_;
  const RemoteNode* r_;
  const Entry* e_;
  const LocalItem* l_;
  const UnseenNodes& unseen_;
  DigestCache& digests_;
};

}  // namespace

std::expected<void, SyncError> decide_files(SyncContext& context, const std::vector<PathRow>& rows,
                                            const UnseenNodes& unseen, DigestCache& digests) {
  for (const PathRow& row : rows) {
    // A file path: the disk or the computer has a file there, or the entry is a file's. A disk
    // folder or a local folder at a file path counts as nothing on that side.
    const RemoteNode* r = row.remote && row.remote->kind == "file" ? row.remote : nullptr;
    const LocalItem* l = row.local && !row.local->is_dir ? row.local : nullptr;
    if (!r && !l && !(row.entry && row.entry->kind == "file")) continue;
    if (pass_stopping(context)) return std::unexpected(SyncError::stopped());
    if (auto done = FileCase(context, row.path, r, row.entry, l, unseen, digests).decide(); !done) return done;
  }
  return {};
}

}  // namespace orvella
