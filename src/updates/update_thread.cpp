/*
 * Runs the background update cycle. update_loop waits first_wait, then on each tick posts
 * run_update to the pool whenever the counter has reached check_every, and installs a ready
 * package once quiet_moment finds nothing busy. run_update checks for a differing release,
 * downloads it under the same deadline and parks it in updates.package behind package_mutex.
 * install_package swaps the package out under that mutex, so one package is installed at most
 * once. Every outcome is published through change_update_state, which the loop reads back with
 * update_snapshot.
 */
#include "updates/update_thread.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <string_view>

#include "platform/sleep.hpp"
#include "store/backup_state.hpp"

namespace orvella {

namespace {

constexpr std::string_view kCheckFailed = "Не удалось проверить обновления: ";
constexpr std::string_view kDownloadFailed = "Не удалось скачать обновление: ";
constexpr std::string_view kInstallFailed = "Не удалось установить обновление: ";
constexpr std::string_view kNotDownloaded = "Обновление ещё не скачано";

// quiet_moment matches the status text against this list exactly; any other state, an empty one
// included, counts as busy.
constexpr std::array<std::string_view, 5> kQuietStates = {"idle", "setup", "login", "paused", "offline"};

void set_error(Updates& updates, std::string_view sentence, const std::string& text) {
  change_update_state(updates, [&](UpdateState& s) { s.error = std::string(sentence) + text; });
}

// The failure of an installation: shown with its sentence, and returned alone.
std::unexpected<std::string> install_failed(Updates& updates, std::string text) {
  // Clears ready as well as installing. The package is already taken out, so the loop does not try
  // again until a later check downloads one and sets ready.
  change_update_state(updates, [&](UpdateState& s) {
    s.ready = false;
    s.installing = false;
    s.error = std::string(kInstallFailed) + text;
  });
  return std::unexpected(std::move(text));
}

// Runs run_update on the pool and waits until it has ended.
void run_update_on(ThreadPool& pool, Updates& updates) {
  // The promise lives in this frame, and the posted task captures it by reference. Waiting on its
  // future before returning keeps that reference valid.
  std::promise<void> ended;
  auto done = ended.get_future();
  pool.post([&] {
    run_update(updates);
    ended.set_value();
  });
  done.wait();
}

}  // namespace

bool version_differs(const SemVer& current, const SemVer& offered) { return current != offered; }

void run_update(Updates& updates) {
  {
    // A package already waiting makes the whole run do nothing, so a downloaded release is not
    // fetched again before it is installed.
    std::lock_guard lock(updates.package_mutex);
    if (updates.package) return;
  }
  // The check and its download end together within the check's time.
  const CheckDeadline deadline = updates.updater.check_deadline();
  auto release = updates.updater.check(version_differs, deadline);
  // There are three outcomes. An error is shown with its sentence. An empty optional means nothing
  // differs, and any earlier error is cleared. A release is downloaded.
  if (!release) return set_error(updates, kCheckFailed, release.error());
  if (!*release) {
    change_update_state(updates, [](UpdateState& s) { s.error.clear(); });
    return;
  }
  change_update_state(updates, [&](UpdateState& s) {
    s.available = (*release)->version;
    s.error.clear();
  });
  auto bytes = updates.updater.download(**release, deadline);
  if (!bytes) return set_error(updates, kDownloadFailed, bytes.error());
  {
    std::lock_guard lock(updates.package_mutex);
    // The package is stored before ready is set, so a reader that sees ready finds it.
    // install_package still handles it being absent.
    updates.package = UpdatePackage{std::move(**release), std::move(*bytes)};
  }
  change_update_state(updates, [](UpdateState& s) { s.ready = true; });
}

std::expected<void, std::string> install_package(Updates& updates) {
  std::optional<UpdatePackage> package;
  {
    std::lock_guard lock(updates.package_mutex);
    package.swap(updates.package);
  }
  if (!package) return std::unexpected(std::string(kNotDownloaded));
  change_update_state(updates, [](UpdateState& s) { s.installing = true; });
  // The package was already swapped out of updates.package, so after a failure here the next check
  // downloads it again.
  auto installed = updates.updater.install(package->release, package->bytes);
  if (!installed) return install_failed(updates, std::move(installed.error()));
  auto restarted = updates.app.restart();
  if (restarted) return {};
  // The new program could not be started: the old one goes back in its place and this run
  // goes on.
  std::string failure = std::move(restarted.error());
  // A put_back failure is appended after "; ", so both texts reach the shown error.
  if (auto restored = installed->put_back(); !restored) failure += "; " + restored.error();
  return install_failed(updates, std::move(failure));
}

bool quiet_moment(Shared& shared) {
  std::string state;
  {
    std::lock_guard lock(shared.status_mutex);
    state = shared.status.state;
  }
  if (std::find(kQuietStates.begin(), kQuietStates.end(), state) == kQuietStates.end()) return false;
  // Backup sources are read after the status lock is released, so the two reads are not one
  // snapshot.
  const auto sources = list_backup_sources(*shared.store);
  return std::none_of(sources.begin(), sources.end(), [](const BackupSource& s) { return s.state == "running"; });
}

void update_thread(std::shared_ptr<Updates> updates, std::shared_ptr<Shared> shared, std::shared_ptr<ThreadPool> pool) {
  // A default stop_token can never be stopped, so this call does not return.
  update_loop(std::move(updates), std::move(shared), std::move(pool), UpdateTimings{}, std::stop_token{});
}

void update_loop(std::shared_ptr<Updates> updates, std::shared_ptr<Shared> shared, std::shared_ptr<ThreadPool> pool,
                 UpdateTimings timings, std::stop_token stop) {
  sleep_unless_stopped(timings.first_wait, stop);
  // Starting at check_every makes the first pass check right after first_wait. With the defaults,
  // checks fall at 20 s and then every 360 ticks of 60 s, which is 21 600 s.
  auto counter = timings.check_every;
  while (!stop.stop_requested()) {
    if (counter >= timings.check_every) {
      run_update_on(*pool, *updates);
      counter = {};
    }
    // The failure is already shown in UpdateState.
    if (update_snapshot(*updates).ready && quiet_moment(*shared)) (void)install_package(*updates);
    sleep_unless_stopped(timings.tick, stop);
    counter += timings.tick;
  }
}

}  // namespace orvella
