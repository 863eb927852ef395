#include "backup/source_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/local_scan.hpp"
#include "platform/text.hpp"

namespace orvella {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool excluded_folder_name(std::string_view name) {
  return name == ".orvella" || name == "$RECYCLE.BIN" || name == "System Volume Information";
}

// The sync folder's path below `root` ("a/b"), when it lies strictly inside it.
std::optional<std::string> relative_inside(const fs::path& root, const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  const fs::path inner = fs::path(*folder).lexically_normal();
  const fs::path outer = root.lexically_normal();
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last piece of a path ending in "/"
    if (i == inner.end() || *i != *o) return std::nullopt;
  }
  std::string relative;
  for (; i != inner.end(); ++i) {
    if (i->empty()) continue;
    if (!relative.empty()) relative.push_back('/');
    relative.append(i->native());
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

class Walker {
 public:
  explicit Walker(std::optional<std::string> sync_relative) : sync_relative_(std::move(sync_relative)) {}

  // Lists the directory open on `fd` (taken over) whose relative path is `rel_`.
  void walk(int fd) {
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
      close(fd);
      return;
    }
    const int dir_fd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
      const char* raw = entry->d_name;
      if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
      if (entry->d_type == DT_LNK) continue;
      const std::string name = lossy_utf8(raw);
      if (is_ignored_name(name) || excluded_folder_name(name)) continue;

      const std::size_t base = rel_.size();
      if (base != 0) rel_.push_back('/');
      rel_.append(name);
      visit(dir_fd, raw, entry->d_type);
      rel_.resize(base);
    }
  }

  FoundFiles take() {
    FoundFiles map;
    map.reserve(found_.size());
    for (auto& [path, file] : found_) map.insert_or_assign(std::move(path), file);
    return map;
  }

 private:
  void visit(int dir_fd, const char* raw, unsigned char type) {
    if (type == DT_DIR) {
      descend(dir_fd, raw);
      return;
    }
    struct stat st;
    if (fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      descend(dir_fd, raw);
    } else if (S_ISREG(st.st_mode)) {
      found_.emplace_back(rel_, FoundFile{static_cast<std::int64_t>(st.st_size), mtime_ns(st.st_mtim)});
    }
  }

  void descend(int dir_fd, const char* raw) {
    if (sync_relative_ && rel_ == *sync_relative_) return;
    const int child = openat(dir_fd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) walk(child);
  }

  std::optional<std::string> sync_relative_;
  std::string rel_;
  std::vector<std::pair<std::string, FoundFile>> found_;
};

}  // namespace

FoundFiles walk_source(const fs::path& root, const std::optional<std::string>& sync_folder) {
  Walker walker(relative_inside(root, sync_folder));
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walker.walk(fd);
  return walker.take();
}

}  // namespace orvella
