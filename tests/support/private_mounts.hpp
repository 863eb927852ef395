// Tests that need file systems of their own: the test process's own mount namespace (made by
// the environment in private_mounts.cpp before the first test, so that its mounts reach nothing
// else and GIO, which reads this process's mount table, sees them), a small ext4 file system
// on a loop device, bind mounts, and a thread that runs as an ordinary user where rights
// matter.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvella::test {

// Why this process cannot mount file systems of its own; none when it can.
std::optional<std::string> mounts_unavailable();

// The ordinary user whom tests run as where rights matter: nobody.
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr gid_t kOrdinaryGroup = 65534;

// A mount, undone at the end of its scope.
class Mount {
 public:
  enum class Access { ReadWrite, ReadOnly };
  // Shows the folder `from` at the folder `at` as well; read-only there when asked.
  static std::expected<Mount, std::string> bind(const std::filesystem::path& from, const std::filesystem::path& at,
                                                Access access = Access::ReadWrite);
  // A new ext4 file system of a few MiB, held in the file `image`, mounted at the folder `at`.
  // Its top belongs to the ordinary user, as a user's own disk does, and holds what mkfs puts
  // there: "lost+found", root's, mode 0700.
  static std::expected<Mount, std::string> ext4(const std::filesystem::path& image, const std::filesystem::path& at);
  // The file system an earlier `ext4` made in `image`, mounted at `at` again with what it holds:
  // a disk plugged in once more.
  static std::expected<Mount, std::string> again(const std::filesystem::path& image, const std::filesystem::path& at);

  // File systems whose Trash GIO refuses, taking them for the system's own. Their tops belong
  // to the ordinary user and start empty. A tmpfs mounted at the folder `at`:
  static std::expected<Mount, std::string> tmpfs(const std::filesystem::path& at);
  // A new btrfs file system held in the file `image` (mkfs.btrfs makes it 128 MiB, the least
  // it takes, of which it writes little), mounted at the folder `at`:
  static std::expected<Mount, std::string> btrfs(const std::filesystem::path& image, const std::filesystem::path& at);

  // FUSE file systems without the moves of a disk's own: exFAT through its FUSE driver, a few
  // MiB held in the file `image`, mounted at `at`, knows neither hard links nor a rename that
  // refuses to replace (RENAME_NOREPLACE). exFAT keeps no owners: everything on it shows as
  // `owner`'s, who may write everywhere on it.
  static std::expected<Mount, std::string> exfat(const std::filesystem::path& image, const std::filesystem::path& at,
                                                 uid_t owner, gid_t group);
  // Shows the folder `from` at the folder `at` through bindfs, which refuses every rename there
  // and removes a file at once even while it is open.
  static std::expected<Mount, std::string> refusing_renames(const std::filesystem::path& from,
                                                            const std::filesystem::path& at);

  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  ~Mount();

 private:
  explicit Mount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;  // empty once moved from
};

// Makes a btrfs subvolume, a folder of the ordinary user's, at `path` on a btrfs file system:
// no mount, but a device number of its own, and no rename crosses into or out of it. Its
// failure text.
std::optional<std::string> make_subvolume(const std::filesystem::path& path);

class Child;

// A FUSE folder: the folder `from` shown at the folder `at` by a bindfs daemon that this process
// runs, so that a test can stop the daemon, and the folder stops answering as a network mount
// whose server went away does, then let it go on. At the end of its scope the daemon goes on,
// the folder is unmounted and the daemon ends.
class DaemonMount {
 public:
  static std::expected<std::unique_ptr<DaemonMount>, std::string> bindfs(const std::filesystem::path& from,
                                                                         const std::filesystem::path& at);
  ~DaemonMount();
  DaemonMount(const DaemonMount&) = delete;
  DaemonMount& operator=(const DaemonMount&) = delete;

  void stop() const;    // every call into the folder waits from now on
  void resume() const;  // and is answered again

 private:
  DaemonMount(std::unique_ptr<Child> daemon, std::filesystem::path at);
  std::unique_ptr<Child> daemon_;
  std::filesystem::path at_;
};

// Gives `path` and everything below it to the ordinary user.
void give_to_ordinary_user(const std::filesystem::path& path);

// The process's home folder (HOME, where the desktop keeps the home Trash) belongs to the
// ordinary user while this lives, as a user's home does, and to root again after.
class OrdinaryUsersHome {
 public:
  OrdinaryUsersHome();
  ~OrdinaryUsersHome();
  OrdinaryUsersHome(const OrdinaryUsersHome&) = delete;
  OrdinaryUsersHome& operator=(const OrdinaryUsersHome&) = delete;
};

// Runs `act` on a thread of its own that is the ordinary user, with no capability left; false
// (and `act` not run) when the thread cannot become that user. Only that thread changes.
bool as_ordinary_user(const std::function<void()>& act);

}  // namespace orvella::test
