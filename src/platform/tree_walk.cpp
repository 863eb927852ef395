#include "platform/tree_walk.hpp"
#include "platform/volume_folders.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

namespace {

// Folder handles the walk holds at once, however deep the tree.
constexpr std::size_t kOpenFolders = 16;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::error_code last_error() { return {errno, std::system_category()}; }

// A folder on the walk's path from the root to its front.
struct Open {
  std::string rel;      // relative path, also to open it again from the root
  int depth;            // depth of its entries
  struct stat status;   // the folder as opened
  MountPlace place;     // where it lies
  // The listing handle, kept to open the subfolders, or once it was closed (far from the
  // walk's front) a handle opened again from the root.
  DirHandle dir;
  UniqueFd reopened;
  std::vector<std::string> subfolders{};  // names
  std::size_t next = 0;

  bool is_open() const { return dir || reopened; }
  int handle() const { return dir ? dirfd(dir.get()) : reopened.get(); }
  void close() {
    dir.reset();
    reopened.close();
  }
};

}  // namespace

bool TreeWalk::vanished(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels || error == TreeError::LinkInPath;
}

bool TreeWalk::run(const TreeRoot& root, std::span<const FileId> closed) {
  std::vector<Open> folders;

  // Takes the folder open on `fd` as the walk's front and lists it, unless it is closed; false
  // when the walk stops. `above` is where the folder above it lies, none when unknown.
  const auto enter = [&](std::string rel, int depth, UniqueFd fd, const std::optional<MountPlace>& above) {
    // The folder is known by what was opened, so that no path leads into a closed one.
    const auto placed = placed_status(fd.get());
    if (!placed) return unreadable(rel, placed.error());
    if (std::ranges::find(closed, FileId::of(placed->status)) != closed.end()) return true;
    const bool volume_top = is_volume_top(placed->place, above);
    DirHandle dir(fdopendir(fd.get()));
    if (!dir) return unreadable(rel, last_error());
    (void)fd.release();
    Open& open =
        folders.emplace_back(Open{std::move(rel), depth, placed->status, placed->place, std::move(dir), UniqueFd()});
    const Folder folder{open.rel, depth, dirfd(open.dir.get()), open.status, volume_top};
    listing(folder);
    while (true) {
      errno = 0;
      const dirent* item = readdir(open.dir.get());
      if (!item) {
        if (errno == 0) return true;
        const std::error_code error = last_error();
        const std::string failed = std::move(open.rel);
        folders.pop_back();
        return unreadable(failed, error);
      }
      const char* name = item->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (volume_top && is_volume_folder_name(name)) continue;
      switch (entry(folder, name, item->d_type)) {
        case Step::Next: break;
        case Step::Enter: open.subfolders.emplace_back(name); break;
        case Step::Stop: return false;
      }
    }
  };

  // Of the handles kept for opening subfolders at most kOpenFolders stay open, the shallowest
  // closed first and opened again from the root when the walk comes back up.
  const auto keep_few_open = [&] {
    std::size_t open = 0;
    for (const Open& folder : folders) open += folder.is_open();
    for (Open& folder : folders) {
      if (open <= kOpenFolders) break;
      if (folder.is_open()) {
        folder.close();
        --open;
      }
    }
  };

  auto top = root.open_listing("");
  if (!top) return unreadable("", top.error());
  const auto above_root = mount_place(top->get(), "..", 0);
  if (!enter({}, 1, std::move(*top), above_root)) return false;
  while (!folders.empty()) {
    Open& folder = folders.back();
    if (folder.next == folder.subfolders.size()) {
      folders.pop_back();
      continue;
    }
    const std::string name = folder.subfolders[folder.next++];
    const MountPlace above = folder.place;
    if (!folder.is_open()) {
      auto reopened = root.open_folder(folder.rel);
      if (!reopened) {
        const bool gone = vanished(reopened.error());
        folder.next = folder.subfolders.size();
        if (!gone && !unreadable(folder.rel, reopened.error())) return false;
        continue;
      }
      folder.reopened = std::move(*reopened);
    }
    UniqueFd child(openat(folder.handle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
    const int depth = folder.depth + 1;
    if (!child) {
      const std::error_code error = last_error();
      if (vanished(error)) continue;
      if (!unreadable(rel, error)) return false;
      continue;
    }
    if (!enter(std::move(rel), depth, std::move(child), above)) return false;
    keep_few_open();
  }
  return true;
}

}  // namespace orvella
