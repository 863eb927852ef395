#include "engine/transfers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "api/endpoints.hpp"
#include "api/upload.hpp"
#include "engine/local_scan.hpp"
#include "engine/pending.hpp"
#include "engine/tree_names.hpp"
#include "platform/local_time.hpp"
#include "platform/text.hpp"
#include "platform/trash.hpp"

namespace orvella {

namespace {

constexpr auto kDetailInterval = std::chrono::milliseconds(200);
constexpr auto kProgressInterval = std::chrono::milliseconds(300);
// Distinct conflict copy names tried for one file within one minute before giving up.
constexpr int kMaxConflictNumber = 1000;

std::expected<void, SyncError> make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(sync_error_from_io(error));
  return {};
}

// Moves a finished download from `part` to `target`, the local path of `path`, unless the
// user changed what stands there since the pass looked (`seen`: the file it saw, or null when
// it saw none), so that only bytes the pass has seen are replaced. False when the target was
// left alone for the next pass, which sees the edit.
std::expected<bool, std::error_code> replace_as_seen(const std::filesystem::path& part,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& root, std::string_view path,
                                                     const LocalItem* seen) {
  std::error_code error;
  if (!seen) {
    error = rename_no_replace(part, target);
    if (error == std::errc::file_exists) return false;
  } else {
    const auto now = local_size_mtime(root, path);
    if (!now || *now != std::pair{seen->size, seen->mtime}) return false;
    std::filesystem::rename(part, target, error);
  }
  if (error) return std::unexpected(error);
  return true;
}

void publish_detail(Shared& shared, std::string text) {
  update_status(shared, [&](Status& status) { status.detail = std::move(text); });
}

}  // namespace

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::filesystem::path temp_folder(const std::filesystem::path& root) {
  return root / std::string(kServiceFolder) / "tmp";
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

std::expected<void, SyncError> upload_local_file(SyncContext& context, std::string_view path,
                                                 const std::string& digest,
                                                 std::optional<std::int64_t> base_version, bool if_absent) {
  if (pass_stopping(context)) return std::unexpected(SyncError::stopped());
  if (!can_write_path(context, path)) return {};
  auto parent = ensure_remote_parent(context, path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto meta = local_size_mtime(context.root, path);
  if (!meta) return std::unexpected(std::move(meta.error()));

  UploadProgressState progress{std::chrono::steady_clock::now(), context.shared, std::string(path)};
  auto done = upload_file(context.api, *parent, last_component(path), local_path(context.root, path), digest,
                          base_version, if_absent,
                          [&](std::uint64_t sent, std::uint64_t total) { upload_progress(progress, sent, total); });
  if (!done) {
    if (done.error().kind == ApiError::Kind::Forbidden) return {};
    return std::unexpected(SyncError(done.error()));
  }
  put_entry(context.store, path, done->node.id, "file", done->version_id, digest,
            static_cast<std::int64_t>(meta->first), meta->second);
  return {};
}

std::expected<void, SyncError> download_node(SyncContext& context, std::string_view path, const RemoteNode& node,
                                             const LocalItem* seen) {
  if (pass_stopping(context)) return std::unexpected(SyncError::stopped());
  set_status_detail(context, "Скачивание: " + std::string(path));

  const auto temp = temp_folder(context.root);
  if (auto made = make_folders(temp); !made) return made;
  const auto part = temp / (format_i64(node.id) + "-" + format_i64(node.version_id.value_or(0)) + ".part");
  // A download that does not reach its place leaves no part file behind: the version it
  // holds may never be asked for again.
  auto discard_part = [&] {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  };
  auto give_up = [&](SyncError failure) -> std::expected<void, SyncError> {
    discard_part();
    return std::unexpected(std::move(failure));
  };
  if (auto fetched = download_to_file(context.api, node.id, node.version_id, part); !fetched) {
    return give_up(SyncError(fetched.error()));
  }

  const auto target = local_path(context.root, path);
  if (auto made = make_folders(target.parent_path()); !made) return give_up(std::move(made.error()));
  auto placed = replace_as_seen(part, target, context.root, path, seen);
  if (!placed) return give_up(sync_error_from_io(placed.error()));
  if (!*placed) {
    discard_part();
    return {};
  }

  auto meta = local_size_mtime(context.root, path);
  if (!meta) return std::unexpected(std::move(meta.error()));
  std::string digest;
  if (node.sha256) {
    digest = *node.sha256;
  } else {
    auto computed = file_sha256(target);
    if (!computed) return std::unexpected(sync_error_from_io(computed.error()));
    digest = std::move(*computed);
  }
  put_entry(context.store, path, node.id, "file", node.version_id, digest, static_cast<std::int64_t>(meta->first),
            meta->second);
  return {};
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

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int failure = errno;
  if (failure != EINVAL && failure != ENOSYS) return {failure, std::generic_category()};
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing target just the same.
  if (link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  if (unlink(from.c_str()) != 0) {
    const int unlink_failure = errno;
    unlink(to.c_str());
    return {unlink_failure, std::generic_category()};
  }
  return {};
}

std::expected<void, SyncError> make_conflict_copy(SyncContext& context, std::string_view path,
                                                  const RemoteNode& node) {
  const std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H-%M");
  const std::string parent(parent_path(path));
  const auto source = local_path(context.root, path);
  std::string copy_path;
  std::error_code error;
  for (int number = 1; number <= kMaxConflictNumber; ++number) {
    const std::string copy_name = conflict_copy_name(last_component(path), stamp, number);
    copy_path = parent.empty() ? copy_name : parent + "/" + copy_name;
    error = rename_no_replace(source, local_path(context.root, copy_path));
    if (error != std::errc::file_exists) break;
  }
  if (error) return std::unexpected(sync_error_from_io(error));

  if (auto fetched = download_node(context, path, node, nullptr); !fetched) return fetched;
  auto digest = file_sha256(local_path(context.root, copy_path));
  if (!digest) return std::unexpected(sync_error_from_io(digest.error()));
  // The copy is an ordinary new file now: when this upload fails a later pass sends it.
  (void)upload_local_file(context, copy_path, *digest, std::nullopt, true);
  return {};
}

void move_to_recycle_bin(const std::filesystem::path& root, std::string_view path) {
  (void)move_to_trash(local_path(root, path));
}

}  // namespace orvella
