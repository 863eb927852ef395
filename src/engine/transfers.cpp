#include "engine/transfers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/endpoints.hpp"
#include "api/upload.hpp"
#include "engine/local_scan.hpp"
#include "engine/pending.hpp"
#include "engine/status_texts.hpp"
#include "engine/tree_names.hpp"
#include "platform/local_time.hpp"
#include "platform/part_file_names.hpp"
#include "platform/relative_path.hpp"
#include "platform/text.hpp"
#include "platform/transient_file.hpp"

namespace orvella {

namespace {

constexpr auto kDetailInterval = std::chrono::milliseconds(200);
constexpr auto kProgressInterval = std::chrono::milliseconds(300);
// Distinct conflict copy names tried for one file within one minute before giving up.
constexpr int kMaxConflictNumber = 1000;

// The folder of part and check files, ".orvella/tmp" in the tree's root, made when missing.
std::expected<TreeFolder, SyncError> open_temp_folder(const SyncContext& context) {
  auto folder = context.tree.folder(std::string(kServiceFolder) + "/tmp", true);
  if (!folder) return std::unexpected(sync_error_from_io(folder.error()));
  return std::move(*folder);
}

void publish_detail(Shared& shared, std::string text) {
  update_status(shared, [&](Status& status) { status.detail = std::move(text); });
}

// The body of a download, written into a part file (made anew only once the server has
// answered with success) and fed to a digest on the way.
class PartFile final : public BodySink {
 public:
  enum class Where {
    // `name` in the temporary folder, where whatever an earlier attempt left at the name (its
    // part file, or a link or pipe put there) is removed, never written through.
    Temp,
    // Beside its target, in the user's folder: "{name}.part.tmp", or "{name}-{n}.part.tmp" for
    // the first n from 2 under which nothing stands, since what stands at a taken name (a file
    // or folder of the user's) is left alone. It is a transient file: recorded before it is
    // made, and removed by every way out of the program.
    Beside,
  };

  PartFile(const TreeFolder& folder, std::string name, Where where)
      : folder_(folder), name_(std::move(name)), where_(where) {}

  bool begin() override {
    auto fd = where_ == Where::Temp ? make_in_temp() : make_beside();
    if (!fd) {
      error = fd.error();
      return false;
    }
    fd_ = std::move(*fd);
    made_ = true;
    return true;
  }

  bool write(std::string_view bytes) override {
    sha.update(bytes);
    size += bytes.size();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error = std::error_code(errno, std::system_category());
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Closes the file; the first local failure, if any.
  std::optional<std::error_code> finish() {
    if (!fd_.close() && !error) error = std::error_code(errno, std::system_category());
    return error;
  }

  // Whether the part file was made; when not, `error` (if any) says why it could not be.
  bool made() const { return made_; }
  // The part file's name in its folder, once made.
  const std::string& name() const { return name_; }
  // Removes the part file, if it was made; a failure to remove it is ignored.
  void discard() const {
    if (made_) (void)folder_.remove_file(name_);
  }

  std::uint64_t size = 0;
  Sha256 sha;
  std::optional<std::error_code> error;

 private:
  std::expected<UniqueFd, std::error_code> make_in_temp() const {
    auto fd = folder_.create_new(name_);
    if (!fd && fd.error() == std::errc::file_exists) {
      if (const std::error_code removed = folder_.remove_file(name_); removed) return std::unexpected(removed);
      fd = folder_.create_new(name_);
    }
    return fd;
  }

  std::expected<UniqueFd, std::error_code> make_beside() {
    for (int n = 1;; ++n) {
      std::string name = name_;
      if (n > 1) name.append("-").append(std::to_string(n));
      name.append(kBesidePartSuffix);
      auto made = TransientFile::create(folder_, name);
      if (!made && made.error() == std::errc::file_exists) continue;
      if (!made) return std::unexpected(made.error());
      name_ = std::move(name);
      held_.emplace(std::move(made->held));
      return std::move(made->fd);
    }
  }

  const TreeFolder& folder_;
  std::string name_;
  Where where_;
  bool made_ = false;
  std::optional<TransientFile> held_;  // beside the target: until the file is moved or removed
  UniqueFd fd_;
};

struct Fetched {
  std::uint64_t size = 0;
  std::string sha256;
};

// Downloads the node's version into the part file.
std::expected<Fetched, SyncError> fetch_part(SyncContext& context, const RemoteNode& node, PartFile& file) {
  auto fetched = download_node(context.api, node.id, file, node.version_id);
  // A local failure stops the transfer: it is the cause to report, as the client reports it.
  if (const auto local = file.finish()) return std::unexpected(SyncError(ApiError::no_connection(local->message())));
  if (!fetched) return std::unexpected(SyncError(fetched.error()));
  return Fetched{file.size, file.sha.hex()};
}

// The folder of `path`, made when missing; an error when the file cannot take its place there
// (a link or a folder stands at its name, or the folder cannot be made). Opened afresh for each
// download, so that a folder moved out of the tree meanwhile receives nothing more.
std::expected<TreeFolder, std::error_code> open_place(const SyncContext& context, std::string_view path) {
  auto folder = context.tree.folder(parent_path(path), true);
  if (!folder) return folder;
  const auto st = folder->status(last_component(path));
  if (!st) {
    if (st.error() == std::errc::no_such_file_or_directory) return folder;
    return std::unexpected(st.error());
  }
  if (S_ISLNK(st->st_mode)) return std::unexpected(make_error_code(TreeError::LinkInPath));
  if (S_ISDIR(st->st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  return folder;
}

// Moves a finished download from `part` in `temp` into place as `name` in `place`, unless the
// user changed what stands there since the pass looked (`seen`: the file it saw, or null when
// it saw none). False when the place was left alone for the next pass, which sees the edit.
std::expected<bool, std::error_code> replace_as_seen(const TreeFolder& temp, std::string_view part,
                                                     const TreeFolder& place, std::string_view name,
                                                     const LocalItem* seen) {
  if (!seen) {
    const std::error_code error = temp.rename(part, place, name, Replace::No);
    if (error == std::errc::file_exists) return false;
    if (error) return std::unexpected(error);
    return true;
  }
  const auto now = local_size_mtime(place.status(name));
  if (!now || now->size != seen->size || now->mtime != seen->mtime) return false;
  if (const std::error_code error = temp.rename(part, place, name, Replace::Yes)) return std::unexpected(error);
  return true;
}

}  // namespace

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> skip_reason(const std::error_code& error) {
  if (error == TreeError::LinkInPath) return kSkipLink;
  if (error == TreeError::NotRegularFile) return kSkipNotRegular;
  if (error == std::errc::not_a_directory || error == std::errc::is_a_directory || error == std::errc::file_exists ||
      error == std::errc::directory_not_empty) {
    return kSkipTypeClash;
  }
  if (error == std::errc::filename_too_long) return kSkipNameTooLong;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
      error == std::errc::read_only_file_system) {
    return kSkipNoAccess;
  }
  if (error == std::errc::no_such_file_or_directory) return kSkipGone;
  return std::nullopt;
}

void skip_item(SyncContext& context, std::string_view path, std::string_view reason) {
  for (const SkippedItem& item : context.skipped) {
    if (is_at_or_below(path, item.path)) return;
  }
  context.skipped.push_back({std::string(path), std::string(reason)});
}

std::expected<void, SyncError> skip_item_or_fail(SyncContext& context, std::string_view path,
                                                 const std::error_code& error) {
  const auto reason = skip_reason(error);
  if (!reason) return std::unexpected(sync_error_from_io(error));
  skip_item(context, path, *reason);
  return {};
}

std::expected<std::optional<std::string>, SyncError> local_digest(SyncContext& context, std::string_view path) {
  auto digest = [&]() -> std::expected<std::string, std::error_code> {
    auto file = context.tree.open_read(path);
    if (!file) return std::unexpected(file.error());
    return file_sha256(file->get());
  }();
  if (digest) return std::optional<std::string>(std::move(*digest));
  if (auto skipped = skip_item_or_fail(context, path, digest.error()); !skipped) {
    return std::unexpected(std::move(skipped.error()));
  }
  return std::optional<std::string>();
}

bool pass_stopping(const SyncContext& context) {
  return context.shared.paused.load() || sync_fence_broken(context.store) || sync_fence_broken(*context.shared.store);
}

bool can_write_path(const SyncContext& context, std::string_view path) {
  switch (context.area) {
    case SyncArea::Personal: return true;
    case SyncArea::CompanyReadOnly: return false;
    case SyncArea::CompanyEditable: break;
  }
  if (parent_path(path).empty()) return false;
  const std::string top(path.substr(0, path.find('/')));
  const auto folder = context.folder_ids.find(top);
  return folder == context.folder_ids.end() || !context.readonly_ids.contains(folder->second);
}

std::expected<std::optional<std::int64_t>, SyncError> ensure_remote_parent(SyncContext& context,
                                                                           std::string_view path) {
  const std::string parent(parent_path(path));
  if (parent.empty()) return std::optional<std::int64_t>{};
  if (const auto known = context.folder_ids.find(parent); known != context.folder_ids.end()) {
    return std::optional<std::int64_t>{known->second};
  }
  auto grandparent = ensure_remote_parent(context, parent);
  if (!grandparent) return std::unexpected(std::move(grandparent.error()));
  auto id = create_remote_folder(context, *grandparent, parent);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<std::int64_t>{*id};
}

std::expected<std::int64_t, SyncError> create_remote_folder(SyncContext& context, std::optional<std::int64_t> parent_id,
                                                            const std::string& path) {
  auto id = create_folder(context.api, parent_id, last_component(path));
  if (!id) return std::unexpected(SyncError(id.error()));
  context.folder_ids.insert_or_assign(path, *id);
  put_entry(context.store, path, *id, "folder", std::nullopt, std::nullopt, 0, 0);
  return *id;
}

void set_status_detail(SyncContext& context, std::string text) {
  const auto now = std::chrono::steady_clock::now();
  if (now - context.last_detail <= kDetailInterval) return;
  context.last_detail = now;
  publish_detail(context.shared, std::move(text));
}

void upload_progress(UploadProgressState& state, std::uint64_t sent, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (now - state.last_report <= kProgressInterval) return;
  state.last_report = now;
  const std::uint64_t percent = total == 0 ? 100 : sent * 100 / total;
  publish_detail(state.shared, "Загрузка: " + state.path + " (" + std::to_string(percent) + "%)");
}

std::expected<void, SyncError> upload_local_file(SyncContext& context, std::string_view path, const LocalItem& seen,
                                                 const std::string& digest,
                                                 std::optional<std::int64_t> base_version, bool if_absent) {
  if (pass_stopping(context)) return std::unexpected(SyncError::stopped());
  if (!can_write_path(context, path)) return {};
  // The bytes sent are those of the file opened here: not a link, a pipe or a file put in the
  // place of the one the scan saw.
  auto file = context.tree.open_read(path);
  if (!file) return skip_item_or_fail(context, path, file.error());
  struct stat st {};
  if (fstat(file->get(), &st) != 0) return std::unexpected(sync_error_from_io({errno, std::system_category()}));
  const LocalItem now = local_item(st);
  if (now.device != seen.device || now.inode != seen.inode) {
    skip_item(context, path, kSkipReplaced);
    return {};
  }
  auto parent = ensure_remote_parent(context, path);
  if (!parent) return std::unexpected(std::move(parent.error()));

  UploadProgressState progress{std::chrono::steady_clock::now(), context.shared, std::string(path)};
  auto done = upload_file(context.api, *parent, last_component(path), file->get(), digest, base_version, if_absent,
                          [&](std::uint64_t sent, std::uint64_t total) { upload_progress(progress, sent, total); });
  if (!done) {
    if (done.error().kind == ApiError::Kind::Forbidden) return {};
    return std::unexpected(SyncError(done.error()));
  }
  put_entry(context.store, path, done->node.id, "file", done->version_id, digest, static_cast<std::int64_t>(now.size),
            now.mtime);
  return {};
}

std::expected<void, SyncError> download_node(SyncContext& context, std::string_view path, const RemoteNode& node,
                                             const LocalItem* seen) {
  if (pass_stopping(context)) return std::unexpected(SyncError::stopped());
  // Where the file cannot go, nothing is fetched: the item is skipped until that changes.
  auto place = open_place(context, path);
  if (!place) return skip_item_or_fail(context, path, place.error());
  const std::string_view name = last_component(path);
  set_status_detail(context, "Скачивание: " + std::string(path));

  auto temp = open_temp_folder(context);
  if (!temp) return std::unexpected(std::move(temp.error()));
  const std::string part = format_i64(node.id) + "-" + format_i64(node.version_id.value_or(0));
  // A rename puts the part file in place only within one mount of one file system: where the
  // place lies elsewhere (a disk mounted inside the sync folder, a folder bound there), the
  // part file is written beside its target, under a hidden name that no scan takes.
  const bool beside = !temp->same_mount(*place);
  PartFile file = beside ? PartFile(*place, std::string(kBesidePartPrefix) + part, PartFile::Where::Beside)
                         : PartFile(*temp, part + ".part", PartFile::Where::Temp);
  auto fetched = fetch_part(context, node, file);
  if (!fetched) {
    // A failed download leaves no part file behind: the version may never be asked for again.
    file.discard();
    // No part file beside the target (a folder that cannot be written, say) is a fault of
    // that place alone.
    if (beside && !file.made() && file.error) return skip_item_or_fail(context, path, *file.error);
    return std::unexpected(std::move(fetched.error()));
  }
  // Bytes that are not the version the disk announced never replace anything.
  if (fetched->size != static_cast<std::uint64_t>(node.size) || (node.sha256 && fetched->sha256 != *node.sha256)) {
    file.discard();
    return std::unexpected(SyncError::io(download_mismatch_text(path)));
  }
  // Only bytes the pass has seen are replaced.
  auto placed = replace_as_seen(beside ? *place : *temp, file.name(), *place, name, seen);
  if (!placed || !*placed) file.discard();
  if (!placed) return skip_item_or_fail(context, path, placed.error());
  if (!*placed) return {};

  auto meta = local_size_mtime(place->status(name));
  if (!meta) return std::unexpected(std::move(meta.error()));
  put_entry(context.store, path, node.id, "file", node.version_id, node.sha256.value_or(fetched->sha256),
            static_cast<std::int64_t>(meta->size), meta->mtime);
  return {};
}

std::expected<std::string, SyncError> fetch_digest(SyncContext& context, const RemoteNode& node) {
  auto temp = open_temp_folder(context);
  if (!temp) return std::unexpected(std::move(temp.error()));
  PartFile check(*temp, "check-" + format_i64(node.id) + ".part", PartFile::Where::Temp);
  auto fetched = fetch_part(context, node, check);
  check.discard();
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return std::move(fetched->sha256);
}

std::string conflict_copy_name(std::string_view name, std::string_view stamp, int number) {
  // The tag goes before the last "." unless the name has none after its first character.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  std::string copy(name.substr(0, dot));
  copy.append(" (конфликт, ПК ").append(stamp).append(")");
  if (number > 1) copy.append(" ").append(std::to_string(number));
  copy.append(name.substr(dot));
  return copy;
}

std::expected<void, SyncError> make_conflict_copy(SyncContext& context, std::string_view path,
                                                  const RemoteNode& node) {
  const std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H-%M");
  const std::string parent(parent_path(path));
  std::string copy_path;
  std::error_code error;
  for (int number = 1; number <= kMaxConflictNumber; ++number) {
    const std::string copy_name = conflict_copy_name(last_component(path), stamp, number);
    copy_path = parent.empty() ? copy_name : parent + "/" + copy_name;
    error = context.tree.rename(path, copy_path, Replace::No);
    if (error != std::errc::file_exists) break;
  }
  if (error) return skip_item_or_fail(context, path, error);

  if (auto fetched = download_node(context, path, node, nullptr); !fetched) return fetched;
  // The copy is an ordinary new file now: when it cannot be sent here a later pass sends it.
  auto seen = local_size_mtime(context.tree, copy_path);
  if (!seen) return std::unexpected(std::move(seen.error()));
  auto digest = local_digest(context, copy_path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest) (void)upload_local_file(context, copy_path, *seen, **digest, std::nullopt, true);
  return {};
}

void move_to_recycle_bin(const TreeRoot& root, std::string_view path) { (void)root.trash(path); }

}  // namespace orvella
