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

  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  ~Mount();

 private:
  explicit Mount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;  // empty once moved from
};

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
