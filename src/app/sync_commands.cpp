#include "app/sync_commands.hpp"

#include <filesystem>

#include "app/confirmations.hpp"
#include "app/folder_texts.hpp"
#include "app/ui_paths.hpp"
#include "engine/pending.hpp"
#include "engine/protected_folders.hpp"
#include "platform/local_path.hpp"
#include "platform/made_folder.hpp"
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

std::expected<void, std::string> set_folder(Shared& shared, const std::string& folder) {
  if (auto whole = check_local_path(folder); !whole) return std::unexpected(std::move(whole.error()));
  // The folder is judged once made, by what the path reached (links and ".." followed as the
  // system follows them), not by its text; a refused folder takes back what this call made.
  auto made = MadeFolder::make(fs::path(trim_unicode(folder)));
  if (!made) return std::unexpected(folder_texts::cannot_create(made.error().message()));
  const auto lineage = made->lineage();
  const auto real_path = made->real_path();
  if (!lineage) return std::unexpected(lineage.error().message());
  if (!real_path) return std::unexpected(real_path.error().message());
  if (auto refusal = protected_folder_refusal(*lineage)) return std::unexpected(std::move(*refusal));
  made->keep();
  const std::string text = lossy_utf8(real_path->native());

  // The new folder is stored before the old state is reset, so that a cycle which read the old
  // folder has always begun before the reset, which voids its writes. Both trees' entries
  // describe the old folder: the company's files, like the rest, come into the new one.
  const bool changed = get_config(*shared.store, "folder") != text;
  set_config(*shared.store, "folder", text);
  if (changed) {
    reset_sync(*shared.store);
    reset_sync(*shared.company_store);
    forget_open_deletions(shared);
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
