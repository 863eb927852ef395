#include "platform/trash.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "platform/glib_handle.hpp"
#include "platform/local_time.hpp"
#include "platform/tree_root.hpp"
#include "platform/volume_folders.hpp"

namespace orvella {

namespace {

namespace fs = std::filesystem;

enum class GioTrash { Moved, Refused, Failed };

// GIO refuses (as not supported) a Trash it has no place for: that of a file system it takes
// for the system's own (tmpfs, a btrfs subvolume, whose top no mount names), or one it cannot make.
GioTrash gio_trash(const fs::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw_error = nullptr;
  const bool moved = g_file_trash(file.get(), nullptr, &raw_error) != FALSE;
  GErrorPtr error(raw_error);
  if (moved) return GioTrash::Moved;
  return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ? GioTrash::Refused : GioTrash::Failed;
}

// The top of the volume that a folder lies on, held open: the first folder, going up, that is
// a volume top (is_volume_top), by the rule that keeps the system's folders there, a Trash made
// there included, out of the scan and the watch. Any item below it can be renamed into a
// folder at that top: it is on the same mount and, on btrfs, in the same subvolume.
struct MountTop {
  UniqueFd folder;
  MountPlace place;                 // where it lies, as the folder it was found from does
  std::optional<MountPlace> above;  // where the folder above it lies; none at the top of all
};

bool same_folder(int a, int b) {
  struct stat first {}, second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && FileId::of(first) == FileId::of(second);
}

std::optional<MountTop> mount_top(int start) {
  UniqueFd folder(openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto place = folder ? mount_place(folder.get(), "", AT_EMPTY_PATH) : std::nullopt;
  if (!place) return std::nullopt;
  while (true) {
    UniqueFd up(openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto above = up ? mount_place(up.get(), "", AT_EMPTY_PATH) : std::nullopt;
    if (!above) return std::nullopt;
    if (is_volume_top(*place, above)) return MountTop{std::move(folder), *place, above};
    if (same_folder(folder.get(), up.get())) return MountTop{std::move(folder), *place, std::nullopt};
    folder = std::move(up);
  }
}

// Where GIO's home Trash lies, or where it would be made: its nearest folder that exists.
std::optional<MountPlace> home_trash_place() {
  for (fs::path at = fs::path(g_get_user_data_dir()) / "Trash";; at = at.parent_path()) {
    if (auto place = mount_place(AT_FDCWD, at.c_str(), 0)) return place;
    if (errno != ENOENT || !at.has_relative_path()) return std::nullopt;
  }
}

// Whether GIO would move an item of the mount of `top` into a Trash on another mount, where no
// rename reaches (it then writes and takes back an entry in that Trash, leaks what it made for
// the move, and reports the move as not supported). GIO takes the home Trash for an item on the
// home folder's file system, as the device numbers tell, and else the Trash at the top of the
// item's file system, found by device too; a bind mount of either file system is another mount.
bool gio_trash_across_mounts(const MountTop& top, const MountPlace& home) {
  if (home.device != top.place.device) return top.above && top.above->device == top.place.device;
  const auto trash = home_trash_place();
  return trash && on_other_mounts(top.place, *trash);
}

// The folder `name` in `dir` when it is a folder of this user's, made (mode 0700) when missing;
// none when it is a link, not a folder or another user's.
UniqueFd own_folder(int dir, const std::string& name) {
  if (mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
  UniqueFd folder(openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder || fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
  return folder;
}

// Moves the item at `path`, in `folder`, to the user's Trash at the top of its mount, as the
// freedesktop.org Trash places the Trash of a file system other than the home Trash's:
// "{top}/.Trash-{uid}". Its entry in "info" is made first, at a name that nothing holds, and
// names the item by its absolute path; the item then takes that name in "files" unless
// something holds it there, in which case the next name is tried.
bool move_to_mount_trash(const MountTop& top, const TreeFolder& folder, const fs::path& path) {
  const UniqueFd trash = own_folder(top.folder.get(), ".Trash-" + std::to_string(geteuid()));
  if (!trash) return false;
  UniqueFd files_fd = own_folder(trash.get(), "files");
  UniqueFd info_fd = own_folder(trash.get(), "info");
  if (!files_fd || !info_fd) return false;
  const TreeFolder files(std::move(files_fd)), info(std::move(info_fd));
  const GCharPtr escaped(g_uri_escape_string(path.c_str(), "/", FALSE));
  const std::string entry = std::string("[Trash Info]\nPath=") + escaped.get() + "\nDeletionDate=" +
                            format_local_time(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S") + "\n";
  const std::string name = path.filename();
  for (int n = 1;; ++n) {
    const std::string trashed = n == 1 ? name : name + "." + std::to_string(n);
    const std::string info_name = trashed + ".trashinfo";
    auto made = info.create_new(info_name);
    if (!made && made.error() == std::errc::file_exists) continue;
    if (!made) return false;
    if (!write_all(made->get(), entry) || !made->close()) {
      (void)info.remove_file(info_name);
      return false;
    }
    const std::error_code moved = folder.rename(name, files, trashed, Replace::No);
    if (!moved) return true;
    (void)info.remove_file(info_name);
    if (moved != std::errc::file_exists) return false;
  }
}

}  // namespace

bool move_to_trash(const fs::path& path) {
  UniqueFd parent(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto top = parent ? mount_top(parent.get()) : std::nullopt;
  const auto home = mount_place(AT_FDCWD, g_get_home_dir(), 0);
  if (top && home && gio_trash_across_mounts(*top, *home)) {
    return move_to_mount_trash(*top, TreeFolder(std::move(parent)), path);
  }
  const GioTrash gio = gio_trash(path);
  // A file system other than the home's whose Trash GIO refuses has the user's Trash at the
  // top of the item's volume all the same; the items of the home's go to the home Trash only.
  if (gio == GioTrash::Refused && top && home && home->device != top->place.device) {
    return move_to_mount_trash(*top, TreeFolder(std::move(parent)), path);
  }
  return gio == GioTrash::Moved;
}

}  // namespace orvella
