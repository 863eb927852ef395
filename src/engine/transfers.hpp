// Transfers of the reconcile pass: each carries one decision out on one path and records the
// result in the entries table (upload, download into place, conflict copy, Trash), beside the
// steps every writing step shares (may the path be written, the disk folder a path needs,
// the throttled progress texts). Called by reconcile and the file decisions.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/context.hpp"
#include "engine/local_scan.hpp"
#include "engine/sync_error.hpp"

namespace orvella {

// The text after the last "/", or the whole path.
std::string_view last_component(std::string_view path);

// Whether the pass must stop before its next item or transfer: synchronisation is paused, or
// a reset of the tree's store or of the personal one (another folder or account) voided the
// cycle's work.
bool pass_stopping(const SyncContext& context);

// Whether the pass may change the path on the disk: always in the personal tree, never in a
// read-only company tree, and in an editable one everywhere except the top level and below
// the read-only top folders.
bool can_write_path(const SyncContext& context, std::string_view path);

// Creates the folder at `path` on the disk in the folder `parent_id` (none: the top), or finds
// the one of that name already there, and records it in the folder ids and as a folder entry.
std::expected<std::int64_t, SyncError> create_remote_folder(SyncContext& context, std::optional<std::int64_t> parent_id,
                                                            const std::string& path);

// The disk id of the path's parent folder, creating missing folders from the top down (each
// recorded as a folder entry and in the folder ids); none for a top-level path.
std::expected<std::optional<std::int64_t>, SyncError> ensure_remote_parent(SyncContext& context,
                                                                           std::string_view path);

// Publishes `text` as the status detail unless one was published in the last 200 ms.
void set_status_detail(SyncContext& context, std::string text);

// The progress of one upload: "Загрузка: {path} ({percent}%)" at most every 300 ms.
struct UploadProgressState {
  std::chrono::steady_clock::time_point last_report;
  Shared& shared;
  std::string path;
};
void upload_progress(UploadProgressState& state, std::uint64_t sent, std::uint64_t total);

// The reason shown for a local failure that concerns one item only (a link on its way, a file
// and a folder with one name, a name too long, no access, the item gone); none for a failure
// of the whole disk or device.
std::optional<std::string_view> skip_reason(const std::error_code& error);

// Names the item among the pass's skipped items, unless it or a folder above it is named.
void skip_item(SyncContext& context, std::string_view path, std::string_view reason);

// A local failure at `path`: one with a skip_reason skips the item, named, and gives success;
// any other (a full disk, a failing device) is Io, which ends the pass.
std::expected<void, SyncError> skip_item_or_fail(SyncContext& context, std::string_view path,
                                                 const std::error_code& error);

// The digest of the local file, read through the tree's root; none when the file cannot be
// read for a fault of its own (then it is skipped for this pass, named).
std::expected<std::optional<std::string>, SyncError> local_digest(SyncContext& context, std::string_view path);

// Sends the local file and records its entry. Only the file the scan saw (`seen`, the same
// device and inode) is sent: one put in its place meanwhile is skipped for this pass, named.
// Success without a record when the path may not be written or the server forbids it (403);
// Stopped when the pass must stop (pass_stopping).
std::expected<void, SyncError> upload_local_file(SyncContext& context, std::string_view path, const LocalItem& seen,
                                                 const std::string& digest,
                                                 std::optional<std::int64_t> base_version, bool if_absent);

// Fetches the node into ".orvella/tmp/{id}-{version}.part" (or, where a rename cannot move it
// from there to its place, into a part file beside its target), checks it against the node's
// size and digest, moves it into place in one step and records its entry. A part file that
// cannot be made beside its target skips the item, named, as a place that cannot be written
// does; one that does not match fails with Io and leaves the local file as it was. `seen` is
// the local file as the pass saw it, or null when it saw none: when the path no longer holds
// exactly that (an edit saved meanwhile), nothing is replaced and nothing recorded, and the
// next pass decides again. Stopped as uploads are.
std::expected<void, SyncError> download_node(SyncContext& context, std::string_view path, const RemoteNode& node,
                                             const LocalItem* seen);

// The digest of the node's bytes, fetched into ".orvella/tmp/check-{id}.part", which is then
// removed: the content check of a file the disk gives no digest for.
std::expected<std::string, SyncError> fetch_digest(SyncContext& context, const RemoteNode& node);

// The name of a conflict copy of `name` made at `stamp` ("%Y-%m-%d %H-%M" local time). `number`
// 1 is the plain name; from 2 on the number follows the closing bracket ("a (конфликт, ПК …) 2.txt"),
// so that copies of one file made within one minute never share a name.
std::string conflict_copy_name(std::string_view name, std::string_view stamp, int number = 1);

// Moves the local file aside under its conflict copy name (never over an existing file), puts
// the disk version in its place and uploads the copy as a new file (its failures ignored).
std::expected<void, SyncError> make_conflict_copy(SyncContext& context, std::string_view path,
                                                  const RemoteNode& node);

// Moves the local item to the Trash (never through a link); failures are dropped.
void move_to_recycle_bin(const TreeRoot& root, std::string_view path);

}  // namespace orvella
