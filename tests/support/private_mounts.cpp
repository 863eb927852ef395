#include "support/private_mounts.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace orvella::test {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> unavailable = "the mount namespace was not set up";

// Before the first test, while the process has one thread, it takes a mount namespace of its
// own in which nothing propagates back: every thread it starts later is in it, and
// /proc/self/mountinfo shows its mounts.
class PrivateMounts : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::geteuid() != 0) {
      unavailable = "mounting a file system needs root here";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      unavailable = std::string("no mount namespace of our own: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      unavailable = std::string("the mounts cannot be made private: ") + std::strerror(errno);
    } else {
      unavailable.reset();
    }
  }
};

[[maybe_unused]] const auto* const kPrivateMounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

// A system program's path, found in the system's folders (the caller's PATH may lack them).
std::optional<std::string> system_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    if (fs::exists(folder + name)) return folder + name;
  }
  return std::nullopt;
}

// Runs a system program and waits for it; its failure text.
std::optional<std::string> run(std::vector<std::string> argv) {
  const std::string name = argv[0];
  const auto program = system_program(name);
  if (!program) return name + ": not found";
  argv[0] = *program;
  if (Child(argv, {}).wait_exit(std::chrono::seconds(60)) != 0) return name + " failed";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mounts_unavailable() { return unavailable; }

std::expected<Mount, std::string> Mount::bind(const fs::path& from, const fs::path& at, Access access) {
  if (unavailable) return std::unexpected(*unavailable);
  if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return std::unexpected(std::string("no bind mount: ") + std::strerror(errno));
  }
  Mount mounted(at);
  // A bind mount is made read-only by a second call.
  if (access == Access::ReadOnly &&
      ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return std::unexpected(std::string("no read-only bind mount: ") + std::strerror(errno));
  }
  return mounted;
}

std::expected<Mount, std::string> Mount::ext4(const fs::path& image, const fs::path& at) {
  if (unavailable) return std::unexpected(*unavailable);
  const std::string owner = "root_owner=" + std::to_string(kOrdinaryUser) + ":" + std::to_string(kOrdinaryGroup);
  if (auto failed = run({"mkfs.ext4", "-q", "-F", "-E", owner, image.string(), "8M"})) return std::unexpected(*failed);
  return again(image, at);
}

std::expected<Mount, std::string> Mount::again(const fs::path& image, const fs::path& at) {
  if (unavailable) return std::unexpected(*unavailable);
  // mount sets the loop device up and lets it go once the file system is unmounted.
  if (auto failed = run({"mount", "-o", "loop", image.string(), at.string()})) {
    return std::unexpected(*failed + " (no loop device?)");
  }
  return Mount(at);
}

std::expected<Mount, std::string> Mount::tmpfs(const fs::path& at) {
  if (unavailable) return std::unexpected(*unavailable);
  const std::string options =
      "mode=0755,uid=" + std::to_string(kOrdinaryUser) + ",gid=" + std::to_string(kOrdinaryGroup);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::unexpected(std::string("no tmpfs: ") + std::strerror(errno));
  }
  return Mount(at);
}

std::expected<Mount, std::string> Mount::exfat(const fs::path& image, const fs::path& at, uid_t owner, gid_t group) {
  if (unavailable) return std::unexpected(*unavailable);
  if (auto failed = run({"truncate", "-s", "8M", image.string()})) return std::unexpected(*failed);
  if (auto failed = run({"mkfs.exfat", image.string()})) return std::unexpected(*failed);
  // The FUSE driver asked for by its type: its own program wants a block device, which mount's
  // loop option makes of the image.
  const std::string options = "loop,uid=" + std::to_string(owner) + ",gid=" + std::to_string(group);
  if (auto failed = run({"mount", "-t", "exfat-fuse", "-o", options, image.string(), at.string()})) {
    return std::unexpected(*failed + " (no FUSE or no loop device?)");
  }
  return Mount(at);
}

std::expected<Mount, std::string> Mount::btrfs(const fs::path& image, const fs::path& at) {
  if (unavailable) return std::unexpected(*unavailable);
  std::ofstream(image).close();
  std::error_code sized;
  fs::resize_file(image, std::uintmax_t{128} << 20, sized);
  if (sized) return std::unexpected("no image: " + sized.message());
  if (auto failed = run({"mkfs.btrfs", "-q", "-f", image.string()})) return std::unexpected(*failed);
  if (auto failed = run({"mount", "-o", "loop", image.string(), at.string()})) {
    return std::unexpected(*failed + " (no loop device or no btrfs?)");
  }
  Mount mounted(at);
  if (::chown(at.c_str(), kOrdinaryUser, kOrdinaryGroup) != 0) {
    return std::unexpected(std::string("the top cannot be given away: ") + std::strerror(errno));
  }
  return mounted;
}

std::optional<std::string> make_subvolume(const fs::path& path) {
  if (auto failed = run({"btrfs", "-q", "subvolume", "create", path.string()})) return failed;
  if (::chown(path.c_str(), kOrdinaryUser, kOrdinaryGroup) != 0) {
    return std::string("the subvolume cannot be given away: ") + std::strerror(errno);
  }
  return std::nullopt;
}

std::expected<Mount, std::string> Mount::refusing_renames(const fs::path& from, const fs::path& at) {
  if (unavailable) return std::unexpected(*unavailable);
  // A file removed while open goes at once, as on a network file system: FUSE's default hides
  // it under another name until it is closed, a rename that would be refused as well.
  if (auto failed = run({"bindfs", "--rename-deny", "-o", "hard_remove", from.string(), at.string()})) {
    return std::unexpected(*failed + " (no FUSE?)");
  }
  return Mount(at);
}

Mount::Mount(Mount&& other) noexcept : at_(std::exchange(other.at_, fs::path())) {}

Mount::~Mount() {
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

std::expected<std::unique_ptr<DaemonMount>, std::string> DaemonMount::bindfs(const fs::path& from, const fs::path& at) {
  if (unavailable) return std::unexpected(*unavailable);
  const auto program = system_program("bindfs");
  if (!program) return std::unexpected("bindfs: not found");
  struct stat before {};
  if (::stat(at.c_str(), &before) != 0) return std::unexpected(at.string() + ": " + std::strerror(errno));
  // In the foreground: the daemon is the child itself, whose process id the test stops.
  std::unique_ptr<DaemonMount> mounted(
      new DaemonMount(std::make_unique<Child>(std::vector<std::string>{*program, "-f", from, at}, std::map<std::string, std::string>{}), at));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat now {};
    if (::stat(at.c_str(), &now) == 0 && now.st_dev != before.st_dev) return mounted;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("bindfs mounted nothing at " + at.string());
}

DaemonMount::DaemonMount(std::unique_ptr<Child> daemon, fs::path at) : daemon_(std::move(daemon)), at_(std::move(at)) {}

DaemonMount::~DaemonMount() {
  // Calls waiting on the folder are answered first, so that nothing stays stuck on it.
  resume();
  ::umount2(at_.c_str(), MNT_DETACH);
}

void DaemonMount::stop() const { ::kill(daemon_->pid(), SIGSTOP); }

void DaemonMount::resume() const { ::kill(daemon_->pid(), SIGCONT); }

namespace {

void give_to(const fs::path& path, uid_t user, gid_t group) {
  EXPECT_EQ(::lchown(path.c_str(), user, group), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& item : fs::recursive_directory_iterator(path)) {
    EXPECT_EQ(::lchown(item.path().c_str(), user, group), 0) << item.path();
  }
}

fs::path home() { return std::getenv("HOME"); }

}  // namespace

void give_to_ordinary_user(const fs::path& path) { give_to(path, kOrdinaryUser, kOrdinaryGroup); }

OrdinaryUsersHome::OrdinaryUsersHome() { give_to_ordinary_user(home()); }

OrdinaryUsersHome::~OrdinaryUsersHome() { give_to(home(), 0, 0); }

bool as_ordinary_user(const std::function<void()>& act) {
  bool became = false;
  std::thread([&] {
    // The raw system calls change this thread only (the C library's would change every thread
    // of the process); a user id other than 0 leaves the thread no capability.
    became = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
             ::syscall(SYS_setresgid, kOrdinaryGroup, kOrdinaryGroup, kOrdinaryGroup) == 0 &&
             ::syscall(SYS_setresuid, kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) == 0;
    if (became) act();
  }).join();
  return became;
}

}  // namespace orvella::test
