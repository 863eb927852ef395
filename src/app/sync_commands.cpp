#include "app/sync_commands.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/folder_texts.hpp"
#include "app/ui_paths.hpp"
#include "backup/source_walk.hpp"
#include "engine/pending.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

namespace orvella {

namespace fs = std::filesystem;

Status current_state(Shared& shared) {
  std::vector<PendingItem> pending = collect_pending(shared);
  Status copy;
  {
    std::lock_guard lock(shared.status_mutex);
    copy = clone_status(shared.status);
  }
  copy.pending = std::move(pending);
  return copy;
}

std::string default_folder() {
  const fs::path home = home_dir().value_or(fs::path("."));
  return lossy_utf8((home / "Orvella").native());
}

namespace {

// `path` made absolute with its links resolved as far as it exists, the rest taken as written;
// none when that cannot be read.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  fs::path real = fs::weakly_canonical(absolute, error);
  if (error) return std::nullopt;
  return real;
}

// Why `folder` (resolved) cannot be the sync folder: it is, holds or lies inside the program's
// data folder (the state databases with their logs, the backup's temporary copies) or the
// user's Trash, which a pass would then upload while it changes them. None when it can be.
std::optional<std::string> program_data_refusal(const fs::path& folder) {
  struct Place {
    std::optional<fs::path> path;
    std::string (*holds)(std::string_view);
    std::string (*inside)(std::string_view);
  };
  const Place places[] = {
      {app_data_dir(), folder_texts::holds_program_data, folder_texts::inside_program_data},
      {trash_dir(), folder_texts::holds_trash, folder_texts::inside_trash},
  };
  for (const Place& place : places) {
    if (!place.path) continue;
    const auto real = resolved(*place.path);
    if (!real) continue;
    const std::string shown = lossy_utf8(real->native());
    if (path_below(*real, folder)) return place.inside(shown);
    if (path_below(folder, *real)) return place.holds(shown);
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> set_folder(Shared& shared, const std::string& folder) {
  const fs::path path(trim_unicode(folder));
  // Checked before the folder is created, so that a refused folder leaves nothing behind.
  if (const auto real = path.empty() ? std::nullopt : resolved(path)) {
    if (auto refusal = program_data_refusal(*real)) return std::unexpected(std::move(*refusal));
  }
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return std::unexpected(folder_texts::cannot_create(error.message()));
  const fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(error.message());
  const std::string text = lossy_utf8(canonical.native());

  // The new folder is stored before the old state is reset, so that a cycle which read the old
  // folder has always begun before the reset, which voids its writes. Both trees' entries
  // describe the old folder: the company's files, like the rest, come into the new one.
  const bool changed = get_config(*shared.store, "folder") != text;
  set_config(*shared.store, "folder", text);
  if (changed) {
    reset_sync(*shared.store);
    reset_sync(*shared.company_store);
  }
  shared.paused = false;
  set_status_folder(shared, text);
  wake_engine(shared);
  return {};
}

void pause(Shared& shared, bool paused) {
  shared.paused = paused;
  set_status_paused(shared, paused);
  wake_engine(shared);
}

void sync_now(Shared& shared) { wake_engine(shared); }

void allow_mass_change(Shared& shared) {
  shared.allow_mass_change = true;
  shared.paused = false;
  wake_engine(shared);
}

void restore(Shared& shared, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const UiPathStore where = ui_path_store(shared, path);
    mark_entry(where.store, where.path, false, true);
  }
  wake_engine(shared);
}

}  // namespace orvella
