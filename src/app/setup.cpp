#include "app/setup.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "app/app_config.hpp"
#include "backup/backup_worker.hpp"
#include "app/update_settings.hpp"
#include "engine/wake.hpp"
#include "engine/worker.hpp"
#include "platform/device_token.hpp"
#include "platform/memory.hpp"
#include "platform/system.hpp"
#include "platform/transient_file.hpp"
#include "store/store.hpp"
#include "updates/update_thread.hpp"

namespace orvella {

namespace fs = std::filesystem;

namespace {

// Enough for a Safe transfer, a Safe listing and an update check at the same time.
constexpr std::size_t kPoolThreads = 4;

// The client of the stored device token; none when there is no credential store or no token.
std::optional<Api> restore_api(const std::string& server) {
  const auto entry = device_token_entry();
  if (!entry) return std::nullopt;
  const auto token = entry->get();
  if (!token) return std::nullopt;
  return new_api(server, *token);
}

}  // namespace

Status first_status(Store& store, bool has_client) {
  Status first;
  first.folder = get_config(store, "folder");
  first.state = !has_client ? "login" : !first.folder ? "setup" : "syncing";
  first.email = get_config(store, "email");
  first.name = get_config(store, "name");
  first.server = get_config(store, "server").value_or(std::string(kDefaultServer));
  return first;
}

UpdaterSettings default_updater_settings() {
  return {std::string(kMakerSite) + std::string(kUpdateManifestPath), std::string(kUpdatePublicKey)};
}

std::expected<Core, std::string> setup_core(Desktop& app, UpdaterSettings updater) {
  map_large_blocks_apart();
  const auto data = app_data_dir();
  if (!data) return std::unexpected(std::string("the application data folder is unknown: HOME is not set"));
  std::error_code error;
  fs::create_directories(*data, error);
  if (error) return std::unexpected(data->string() + ": " + error.message());
  // What a run that was killed left of its part files is cleared on threads of its own, since
  // the folders it lies in may not answer; this run records its own part files beside.
  keep_transient_records(*data / "part-files");

  auto store = open_store(*data / "state.db");
  if (!store) return std::unexpected(store.error());
  const std::string server = get_config(**store, "server").value_or(std::string(kDefaultServer));
  std::optional<Api> api = restore_api(server);

  Status first = first_status(**store, api.has_value());

  auto company = open_store(*data / "company.db");
  if (!company) return std::unexpected(company.error());

  auto shared = std::make_shared<Shared>(app, std::move(*store), std::move(*company), std::move(api), std::move(first));
  WakeChannel channel = WakeChannel::create();
  {
    std::lock_guard lock(shared->wake_mutex);
    shared->wake = channel.sender;
  }
  try {
    std::thread(engine_thread, channel.sender, channel.receiver, shared).detach();
  } catch (const std::system_error& failed) {
    return std::unexpected(std::string("sync worker: ") + failed.what());
  }
  // The backup worker's snapshots: whatever an earlier run left there is deleted first.
  const auto data_again = app_data_dir();
  const fs::path backup_temp = data_again ? *data_again / "backup-tmp" : temp_dir() / "orvella-backup";
  fs::remove_all(backup_temp, error);
  auto backup = std::make_shared<Backup>(backup_temp, shared);
  WakeChannel backup_channel = WakeChannel::create();
  {
    std::lock_guard lock(backup->wake_mutex);
    backup->wake = backup_channel.sender;
  }
  try {
    std::thread(backup_worker, backup_channel.receiver, backup).detach();
  } catch (const std::system_error& failed) {
    return std::unexpected(std::string("backup worker: ") + failed.what());
  }
  std::shared_ptr<ThreadPool> pool;
  try {
    pool = std::make_shared<ThreadPool>(kPoolThreads);
  } catch (const std::system_error& failed) {
    return std::unexpected(std::string("thread pool: ") + failed.what());
  }
  auto updates = std::make_shared<Updates>(app, Updater(std::move(updater), std::string(kVersion)), std::string(kVersion));
  auto safe = std::make_shared<SafeState>();
  try {
    std::thread(update_thread, updates, shared, pool).detach();
  } catch (const std::system_error& failed) {
    return std::unexpected(std::string("update thread: ") + failed.what());
  }
  return Core{std::move(shared), std::move(backup), std::move(pool), std::make_shared<JobThreads>(), std::move(updates),
              std::move(safe)};
}

}  // namespace orvella
