#include "backup/source_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool excluded_folder_name(std::string_view name) {
  return name == ".orvella" || name == "$RECYCLE.BIN" || name == "System Volume Information";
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
    std::string converted;
    while (const dirent* entry = readdir(dir.get())) {
      const char* raw = entry->d_name;
      if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
      if (entry->d_type == DT_LNK) continue;
      std::string_view name(raw);
      if (!is_ascii(name)) {
        converted = lossy_utf8(name);
        name = converted;
        converted_any_ = true;
      }
      if (is_ignored_name(name) || excluded_folder_name(name)) continue;

      const std::size_t base = rel_.size();
      if (base != 0) rel_.push_back('/');
      rel_.append(name);
      visit(dir_fd, raw, entry->d_type);
      rel_.resize(base);
    }
  }

  // Two names that differ only in bytes that are not UTF-8 can meet at one converted path;
  // the one found last is kept, as a map would keep it.
  FoundFiles take() {
    if (converted_any_) {
      std::vector<FoundFile>& files = found_.files;
      std::stable_sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
      const auto last_of_each = std::unique(files.rbegin(), files.rend(), [](const FoundFile& a, const FoundFile& b) {
        return a.path == b.path;
      });
      files.erase(files.begin(), last_of_each.base());
    }
    return std::move(found_);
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
      auto* path = static_cast<char*>(found_.arena->allocate(rel_.size(), 1));
      std::copy(rel_.begin(), rel_.end(), path);
      found_.files.push_back({{path, rel_.size()}, static_cast<std::int64_t>(st.st_size), mtime_nanoseconds(st)});
    }
  }

  void descend(int dir_fd, const char* raw) {
    if (sync_relative_ && rel_ == *sync_relative_) return;
    const int child = openat(dir_fd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) walk(child);
  }

  std::optional<std::string> sync_relative_;
  std::string rel_;
  FoundFiles found_;
  bool converted_any_ = false;
};

}  // namespace

std::int64_t mtime_nanoseconds(const struct stat& st) {
  std::int64_t ns;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns)) {
    return st.st_mtim.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

std::optional<std::string> path_below(const fs::path& outer, const fs::path& inner) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last piece of a path ending in "/"
    if (i == inner.end() || *i != *o) return std::nullopt;
  }
  std::string relative;
  for (; i != inner.end(); ++i) {
    if (i->empty()) continue;
    if (!relative.empty()) relative.push_back('/');
    relative.append(i->native());
  }
  return relative;
}

FoundFiles walk_source(const fs::path& root, const std::optional<std::string>& sync_folder) {
  std::optional<std::string> sync_inside;
  if (sync_folder) sync_inside = path_below(root.lexically_normal(), fs::path(*sync_folder).lexically_normal());
  if (sync_inside && sync_inside->empty()) sync_inside.reset();  // the root itself is walked
  Walker walker(std::move(sync_inside));
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walker.walk(fd);
  return walker.take();
}

}  // namespace orvella
