#include "safe/transfer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "api/endpoints.hpp"
#include "api/upload.hpp"
#include "engine/shared.hpp"
#include "engine/tree_names.hpp"
#include "platform/file_lock.hpp"
#include "platform/folder_identity.hpp"
#include "platform/local_path.hpp"
#include "platform/text.hpp"
#include "platform/transient_file.hpp"
#include "platform/tree_root.hpp"
#include "platform/unique_fd.hpp"
#include "safe/browse.hpp"
#include "safe/chunk_writer.hpp"
#include "safe/safe_texts.hpp"
#include "vault/names.hpp"
#include "vault/safe_file.hpp"

namespace orvella {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileEndedEarly = "failed to fill whole buffer";

std::string system_text(int error) { return std::system_category().message(error); }

// The name snapshot of the target folder: items whose names decrypt, in the server's order.
struct KnownName {
  std::string lower;
  std::string encrypted;
  bool folder = false;
};

// The last component of a path as the file's name ("a/b/" gives "b"); none for a path
// without one ("/", "..") or a name that is not UTF-8.
std::optional<std::string> file_name_of(const std::string& path) {
  std::optional<std::string> last;
  for (const fs::path& part : fs::path(path)) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == "/") continue;
    last = text == ".." ? std::nullopt : std::optional(text);
  }
  if (!last || !is_utf8(*last)) return std::nullopt;
  return last;
}

std::expected<void, std::string> upload_one(const Api& api, const OpenSafe& open, SafeState& safe,
                                            std::int64_t folder_id, const std::vector<KnownName>& known,
                                            const std::string& path) {
  const auto name = file_name_of(path);
  if (!name) return std::unexpected(std::string(safe_texts::kBadFileName));
  if (auto ok = check_safe_name(*name); !ok) return std::unexpected(std::move(ok.error()));

  // A file of the same name in any letter case keeps its encrypted name, so the server adds a
  // version to it and the Safe keeps the existing spelling.
  const std::string lower = to_lower_full(*name);
  std::string encrypted;
  const auto same = std::ranges::find(known, lower, &KnownName::lower);
  if (same != known.end() && same->folder) {
    return std::unexpected(std::string(safe_texts::kFolderThereOpen) + *name + std::string(safe_texts::kFolderThereClose));
  }
  encrypted = same != known.end() ? same->encrypted : encrypt_name(open.key, *name);

  // The system would read a path that holds NUL only up to it: another file than the one sent.
  if (auto whole = check_local_path(path); !whole) return std::unexpected(*name + ": " + whole.error());
  // A pipe would block until a writer came and a folder would fail only once the upload is open
  // on the server: only a regular file is read, and anything else fails here.
  const auto opened = open_chosen_file(path);
  if (!opened) return std::unexpected(*name + ": " + opened.error().message());
  const UniqueFd& file = *opened;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(system_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);

  const StreamProducer produce = [&](PartWriter& writer) -> std::expected<void, ApiError> {
    const auto sealed = seal_file(open.key, file.get(), size, [&](std::string_view bytes) {
      return writer.write(bytes).has_value();
    });
    if (sealed) return {};
    // A refused part is in the writer's error slot, which the upload reports first.
    if (!sealed.error().read_error) return std::unexpected(writer.error.value_or(ApiError::server_error({})));
    return std::unexpected(ApiError::server_error(std::string(safe_texts::kNotRead) + *sealed.error().read_error));
  };
  const auto done = upload_stream(api, folder_id, encrypted, safe_stored_size(size), produce,
                                  [&safe](std::uint64_t, std::uint64_t) { touch_safe_activity(safe); });
  if (!done) return std::unexpected(*name + ": " + api_error_message(done.error()));
  return {};
}

// The batch's files one after another, against one snapshot of the folder's names; the first
// failure ends it.
std::expected<std::uint64_t, std::string> upload_batch(const Api& api, const OpenSafe& open, SafeState& safe,
                                                       std::int64_t folder_id, const std::vector<std::string>& paths) {
  const auto folder = list_folder(api, folder_id);
  if (!folder) return std::unexpected(api_error_message(folder.error()));
  std::vector<KnownName> known;
  for (const FolderItem& item : folder->items) {
    if (auto name = decrypt_name(open.key, item.name)) known.push_back({to_lower_full(*name), item.name, item.kind == "folder"});
  }
  for (const std::string& path : paths) {
    if (auto sent = upload_one(api, open, safe, folder_id, known, path); !sent) return std::unexpected(sent.error());
  }
  return paths.size();
}

// The download's name numbered for n from 2 on: "{stem} ({n}){extension}", the extension
// starting at the last "." unless that is the first character; n = 1 is the name itself.
std::string numbered_name(const std::string& name, std::uint64_t n) {
  if (n == 1) return name;
  const std::size_t dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string number = " (" + std::to_string(n) + ")";
  return split ? name.substr(0, dot) + number + name.substr(dot) : name + number;
}

struct PartFile {
  UniqueFd fd;
  std::string name;
  TransientFile held;  // until the download has moved or removed the file
};

std::error_code last_error() { return {errno, std::system_category()}; }

// The part file that a download left at `part` when the program stopped, taken over and
// emptied: only when its lock can be taken at once (so never the live part file of a
// download, of this process or of another copy of the program), when it is still at that name
// (not the saved file of a download that has just ended), and when it is a regular file of
// the user's with no other name. None when anything else stands there (a link, a pipe, a
// folder, a live part file, a file with other names), which is left alone.
std::expected<std::optional<PartFile>, std::error_code> take_over(const TreeFolder& folder, std::string part) {
  auto file = folder.open_write(part);
  if (!file || take_write_lock(file->get()) != WriteLock::Taken) return std::nullopt;
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return std::unexpected(last_error());
  if (!folder.holds(part, FileId::of(st)) || !own_file_with_one_name(file->get())) return std::nullopt;
  auto recorded = TransientFile::record(folder, part);
  if (!recorded) return std::unexpected(recorded.error());
  if (const std::error_code held = recorded->hold(file->get())) return std::unexpected(held);
  if (::ftruncate(file->get(), 0) != 0) return std::unexpected(last_error());
  return PartFile{std::move(*file), std::move(part), std::move(*recorded)};
}

// The part file for the download of `name` in the folder: ".{name}.orvella-part", or while
// that name is taken ".{name} ({n}).orvella-part" for the first n from 2 that is free or holds
// a part file to take over. Every part file is recorded before it is made or taken over, and
// write-locked until its download has moved or removed it, so no two downloads ever write
// through one file and nothing planted is written through.
std::expected<PartFile, std::error_code> create_part(const TreeFolder& folder, const std::string& name) {
  for (std::uint64_t n = 1;; ++n) {
    std::string part = safe_part_name(name, n);
    auto made = TransientFile::create(folder, part);
    if (made) return PartFile{std::move(made->fd), std::move(part), std::move(made->held)};
    if (made.error() != std::errc::file_exists) return std::unexpected(made.error());
    auto taken = take_over(folder, std::move(part));
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::move(**taken);
  }
}

// Moves the part file to the first numbered name of the download under which nothing
// stands, never replacing anything: a name taken meanwhile gives way to the next.
std::expected<std::string, std::error_code> move_into_place(const TreeFolder& folder, const std::string& part,
                                                            const std::string& name) {
  for (std::uint64_t n = 1;; ++n) {
    std::string target = numbered_name(name, n);
    const std::error_code moved = folder.rename(part, folder, target, Replace::No);
    if (!moved) return target;
    if (moved != std::errc::file_exists) return std::unexpected(moved);
  }
}

// Receives the stored bytes of a download: creates its own part file when the server has
// answered, opens the Safe file chunk by chunk and hands each verified chunk's plaintext to a
// writing thread, and stops the transfer after the last planned chunk or at the first failure
// of either thread.
class PartFileSink final : public BodySink {
 public:
  PartFileSink(const TreeFolder& folder, const std::string& name, const KeyBytes& master, std::int64_t stored_size)
      : folder_(folder), name_(name), opener_(master, stored_size) {}

  bool begin() override {
    began_ = true;
    auto part = create_part(folder_, name_);
    if (!part) {
      system_error = part.error().message();
      return false;
    }
    file_ = std::move(part->fd);
    part_ = std::move(part->name);
    held_.emplace(std::move(part->held));
    try {
      writer_.emplace(file_.get());
    } catch (const std::system_error& failed) {
      system_error = system_text(failed.code().value());
    }
    return !system_error;
  }

  bool write(std::string_view bytes) override {
    auto fed = opener_.feed(bytes, [this](std::string_view plain) { return writer_->write(plain); });
    if (!fed) safe_error = fed.error();
    return fed.has_value() && !opener_.complete();
  }

  bool began() const { return began_; }
  const SafeFileOpener& opener() const { return opener_; }
  // The part file's name in the folder; empty until it was created.
  const std::string& part() const { return part_; }
  // The part file's identity, which the saved file keeps; after begin() succeeded.
  FileId file() const { return held_->file(); }

  // Waits for the writing thread; then, when every chunk opened and was written, writes the
  // file's data through to the disk and closes it. False on any failure.
  bool finish() {
    if (writer_) system_error = writer_->finish();
    // A failed write came before anything the receiving side found later.
    if (system_error || !opener_.complete()) return false;
    if (::fsync(file_.get()) != 0) {
      system_error = system_text(errno);
      return false;
    }
    if (!file_.close()) system_error = system_text(errno);
    return !system_error;
  }

  // Removes the part file after a failure, if it was created; a failure to remove it is
  // ignored.
  void discard() {
    if (!part_.empty()) (void)folder_.remove_file(part_);
  }

  std::optional<std::string> system_error;  // the part file could not be created or written
  std::optional<SafeFileError> safe_error;

 private:
  const TreeFolder& folder_;
  const std::string& name_;
  SafeFileOpener opener_;
  bool began_ = false;
  std::string part_;
  std::optional<TransientFile> held_;  // until the download has moved or removed the file
  UniqueFd file_;
  std::optional<ChunkWriter> writer_;  // after the file: stopped before it closes
};

std::string download_failure(const PartFileSink& sink, const std::expected<void, ApiError>& transfer) {
  if (sink.system_error) return *sink.system_error;
  if (sink.safe_error) {
    switch (*sink.safe_error) {
      case SafeFileError::NotSafeFile:
        return std::string(safe_texts::kNotSafeFile);
      case SafeFileError::WrongKey:
        return std::string(safe_texts::kOtherKey);
      case SafeFileError::Damaged:
        return std::string(safe_texts::kDamaged);
      case SafeFileError::Incomplete:
      case SafeFileError::Stopped:
        break;
    }
  }
  if (sink.opener().end_of_stream() == SafeFileError::NotSafeFile) return std::string(safe_texts::kNotSafeFile);
  // The stream ended early: broken off (the transfer's text) or closed short.
  const std::string reason = transfer ? std::string(kFileEndedEarly) : transfer.error().text;
  return std::string(safe_texts::kIncomplete) + reason;
}

// The full path under which the saved file is found: the folder as the page named it while
// that still leads to the file, else the folder's present path as the system reports it for
// the handle, when that does. None when neither leads to it (the folder was moved again in
// between), so that no path holding other bytes, or none, is ever given as the saved file.
std::optional<fs::path> saved_path(const TreeFolder& place, const std::string& folder, const std::string& name,
                                   FileId written) {
  const auto holds_written = [&](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && FileId::of(st) == written;
  };
  if (fs::path as_named = fs::path(folder) / name; holds_written(as_named)) return as_named;
  if (const auto real = place.real_path(); real && holds_written(*real / name)) return *real / name;
  return std::nullopt;
}

// Saves the Safe file `node_id` into `folder` (see safe_download); the saved file's path.
std::expected<std::string, std::string> download_file(const Api& api, const KeyBytes& key, std::int64_t node_id,
                                                      const std::string& name, std::int64_t stored_size,
                                                      const std::string& folder) {
  if (auto ok = check_safe_name(name); !ok) return std::unexpected(std::move(ok.error()));
  // "." and ".." would leave the chosen folder.
  if (!is_safe_download_name(name)) return std::unexpected(std::string(safe_texts::kBadName));
  if (auto whole = check_local_path(folder); !whole) return std::unexpected(std::move(whole.error()));
  // A relative folder would be taken from the process's working folder, which the page never means.
  if (!fs::path(folder).is_absolute()) return std::unexpected(std::string(safe_texts::kFolderNotAbsolute));

  // Everything the download does in the folder goes through one handle on it: the part file
  // is created and moved relative to that handle, and nothing planted there is followed.
  const auto place = TreeFolder::open(folder);
  if (!place) return std::unexpected(place.error().message());
  PartFileSink sink(*place, name, key, std::max<std::int64_t>(stored_size, 0));
  const auto transfer = download_node(api, node_id, sink);
  // A refusal arrives before any byte, so nothing was written.
  if (!sink.began() && !transfer) return std::unexpected(api_error_message(transfer.error()));

  if (!sink.finish()) {
    const std::string failure = download_failure(sink, transfer);
    sink.discard();
    return std::unexpected(failure);
  }
  const auto target = move_into_place(*place, sink.part(), name);
  if (!target) {
    // The decrypted bytes never stay behind under the part file's name.
    sink.discard();
    return std::unexpected(target.error().message());
  }
  // The folder may have been moved, or another put in its place, while the file arrived.
  const auto saved = saved_path(*place, folder, *target, sink.file());
  if (!saved) {
    return std::unexpected(std::string(safe_texts::kFolderMovedOpen) + *target + std::string(safe_texts::kFolderMovedClose));
  }
  return lossy_utf8(saved->string());
}

}  // namespace

std::expected<std::uint64_t, std::string> safe_upload(Shared& shared, SafeState& safe, std::int64_t folder_id,
                                                      const std::vector<std::string>& paths) {
  const auto api = current_session(shared);
  if (!api) return std::unexpected(api.error());
  const auto open = unlocked_key(safe);
  if (!open) return std::unexpected(open.error());

  SafeTransfer what{.kind = "upload", .folder_id = folder_id, .paths = paths};
  return run_transfer(shared.app, safe.transfers, std::move(what),
                      [&] { return upload_batch(*api, *open, safe, folder_id, paths); });
}

std::expected<std::string, std::string> safe_download(Shared& shared, SafeState& safe, std::int64_t node_id,
                                                      const std::string& name, std::int64_t stored_size,
                                                      const std::string& folder) {
  const auto api = current_session(shared);
  if (!api) return std::unexpected(api.error());
  const auto open = unlocked_key(safe);
  if (!open) return std::unexpected(open.error());
  SafeTransfer what{.kind = "download", .node_id = node_id, .name = name, .folder = folder};
  return run_transfer(shared.app, safe.transfers, std::move(what),
                      [&] { return download_file(*api, open->key, node_id, name, stored_size, folder); });
}

}  // namespace orvella
