#include "platform/tree_watcher.hpp"
#include "platform/relative_path.hpp"
#include "platform/unique_fd.hpp"
#include "platform/volume_folders.hpp"

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string system_text(int error) { return std::system_category().message(error); }

// The paths of one report, each once, in the order first seen.
class Batch {
 public:
  void add(const fs::path& path) {
    if (seen_.insert(path.native()).second) paths_.push_back(path);
  }
  bool empty() const { return paths_.empty(); }
  std::vector<fs::path> take() { return std::exchange(paths_, {}); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<fs::path> paths_;
};

}  // namespace

struct TreeWatcher::State {
  State(UniqueFd inotify_fd, UniqueFd wake_fd) : inotify(std::move(inotify_fd)), wake(std::move(wake_fd)) {}

  // A watched folder.
  struct Watched {
    fs::path path;
    bool volume_top;  // the top of a mount: the system's own folders in it are left out
  };

  UniqueFd inotify;
  UniqueFd wake;
  // The process's mount table, which polls as changed once a file system is mounted or
  // unmounted anywhere; none when it cannot be opened.
  UniqueFd mounts{::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)};
  fs::path root;
  std::string unwatched;      // the name of the folders left out; empty: none
  std::vector<FileId> closed;  // folders left out wherever they are reached
  Callback callback;
  std::unordered_map<int, Watched> watches;
  int root_wd = -1;

  // Whether an entry of this name in a watched folder is left out, with everything in it.
  bool left_out(std::string_view name, bool in_volume_top) const {
    return (!unwatched.empty() && name == unwatched) || (in_volume_top && is_volume_folder_name(name));
  }

  // Watches `top` and every directory below it (links are not followed, except a root that is a
  // link). Paths found below a new directory go to `found`, since they may have appeared before
  // its watch existed. Folders that vanish or cannot be read meanwhile are skipped; any other
  // failure (typically the watch limit) is returned.
  std::optional<std::string> add_tree(const fs::path& top, Batch* found) {
    struct Pending {
      fs::path dir;
      std::optional<MountPlace> above;  // where the folder above it lies
    };
    std::vector<Pending> pending{{top, mount_place(AT_FDCWD, (top / "..").c_str(), 0)}};
    while (!pending.empty()) {
      auto [dir, above] = std::move(pending.back());
      pending.pop_back();
      const bool is_root = dir == root;
      struct stat st {};
      if ((is_root ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0) {
        if (!is_root) continue;  // vanished, or cannot be reached: as below
        return system_text(errno);
      }
      if (!is_root && std::ranges::find(closed, FileId::of(st)) != closed.end()) continue;
      const auto place = mount_place(AT_FDCWD, dir.c_str(), is_root ? 0 : AT_SYMLINK_NOFOLLOW);
      const bool volume_top = place && is_volume_top(*place, above);
      const int wd = inotify_add_watch(inotify.get(), dir.c_str(), kMask | (is_root ? 0 : IN_DONT_FOLLOW));
      if (wd < 0) {
        const int error = errno;
        const bool vanished = error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP;
        if (vanished && !is_root) continue;
        return system_text(error);
      }
      if (is_root) root_wd = wd;
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (left_out(it->path().filename().native(), volume_top)) continue;
        if (found != nullptr) found->add(it->path());
        std::error_code status_ec;
        if (it->is_directory(status_ec) && !it->is_symlink(status_ec)) pending.push_back({it->path(), place});
      }
      watches[wd] = {std::move(dir), volume_top};
    }
    return std::nullopt;
  }

  // After a mount or an unmount somewhere: a folder of the tree where a disk was mounted, and
  // the bare folder an unmount left in the place of a disk's top, are other folders than the
  // ones watched there. They are watched, and reported as changed.
  std::optional<std::string> watch_remounted(Batch& batch) {
    std::unordered_set<int> known;
    for (const auto& [wd, folder] : watches) known.insert(wd);
    auto error = add_tree(root, nullptr);
    for (const auto& [wd, folder] : watches) {
      if (!known.contains(wd)) batch.add(folder.path);
    }
    return error;
  }

  // Forgets the watches of `folder` and everything below it.
  void drop_tree(const fs::path& folder) {
    const std::string& prefix = folder.native();
    for (auto it = watches.begin(); it != watches.end();) {
      if (it->second.path.native() == prefix || is_below(it->second.path.native(), prefix)) {
        inotify_rm_watch(inotify.get(), it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }
};

TreeWatcher::TreeWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<TreeWatcher>, std::string> TreeWatcher::start(const fs::path& root,
                                                                             Callback callback,
                                                                             std::string unwatched,
                                                                             std::vector<FileId> closed) {
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return std::unexpected(system_text(errno));
  UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(system_text(errno));
  auto state = std::make_unique<State>(std::move(inotify), std::move(wake));
  std::error_code ec;
  state->root = fs::absolute(root, ec);
  if (ec) return std::unexpected(ec.message());
  state->unwatched = std::move(unwatched);
  state->closed = std::move(closed);
  state->callback = std::move(callback);
  if (auto error = state->add_tree(state->root, nullptr)) return std::unexpected(*error);

  std::unique_ptr<TreeWatcher> watcher(new TreeWatcher(std::move(state)));
  try {
    watcher->thread_ = std::thread(&TreeWatcher::run, watcher.get());
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return watcher;
}

TreeWatcher::~TreeWatcher() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(state_->wake.get(), &one, sizeof one);
  thread_.join();
}

void TreeWatcher::run() {
  State& s = *state_;
  auto fail = [&](int error) {
    watching_ = false;
    s.callback(WatchReport(std::unexpect, system_text(error)));
  };
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    pollfd fds[3] = {{s.inotify.get(), POLLIN, 0}, {s.wake.get(), POLLIN, 0}, {s.mounts.get(), POLLPRI, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (fds[1].revents != 0) return;
    if ((fds[2].revents & (POLLPRI | POLLERR)) && watching_) {
      Batch batch;
      const auto error = s.watch_remounted(batch);
      if (!batch.empty()) s.callback(WatchEvent{batch.take()});
      if (error) s.callback(WatchReport(std::unexpect, *error));
    }
    if ((fds[0].revents & POLLIN) == 0) continue;

    const ssize_t length = read(s.inotify.get(), buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(errno);
    }
    Batch batch;
    std::optional<std::string> error;
    for (ssize_t offset = 0; offset < length;) {
      inotify_event event;
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = buffer.data() + offset + sizeof event;
      offset += static_cast<ssize_t>(sizeof event + event.len);

      if (event.mask & IN_Q_OVERFLOW) {
        // Changes were lost, folders created meanwhile among them: the whole tree counts as
        // changed and is scanned again for folders without a watch.
        batch.add(s.root);
        if (watching_) error = s.add_tree(s.root, nullptr);
        continue;
      }
      const auto it = s.watches.find(event.wd);
      if (it == s.watches.end()) continue;
      if (event.mask & IN_IGNORED) {
        s.watches.erase(it);
        continue;
      }
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // A folder below the root is reported by its parent; the root has none watched.
        if (event.wd == s.root_wd) {
          batch.add(s.root);
          s.drop_tree(s.root);
          watching_ = false;
        }
        continue;
      }
      // The kernel pads the name with NULs; an entry of a left-out name (the folder itself,
      // made or moved here) is not reported and gets no watch.
      if (event.len > 0 && s.left_out(name, it->second.volume_top)) continue;
      const fs::path path = event.len > 0 ? it->second.path / name : it->second.path;
      batch.add(path);
      if (event.mask & IN_ISDIR) {
        if (event.mask & IN_MOVED_FROM) s.drop_tree(path);
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
          if (auto add_error = s.add_tree(path, &batch)) error = add_error;
        }
      }
    }
    if (!batch.empty()) s.callback(WatchEvent{batch.take()});
    if (error) s.callback(WatchReport(std::unexpect, *error));
  }
}

}  // namespace orvella
