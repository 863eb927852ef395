#include "backup/source_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/local_scan.hpp"
#include "engine/protected_folders.hpp"
#include "engine/tree_names.hpp"
#include "platform/mount_table.hpp"
#include "platform/relative_path.hpp"
#include "platform/text.hpp"
#include "platform/tree_walk.hpp"
#include "platform/volume_folders.hpp"

namespace orvella {

namespace fs = std::filesystem;

namespace {

bool excluded_folder_name(std::string_view name) {
  return name == ".orvella" || name == "$RECYCLE.BIN" || name == "System Volume Information";
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text of a local name or path as the disk names it; `converted` holds it when it differs.
std::string_view disk_text(std::string_view local, std::string& converted) {
  if (is_ascii(local) || is_utf8(local)) return local;
  converted = lossy_utf8(local);
  return converted;
}

class SourceWalker final : public TreeWalk {
 public:
  SourceWalker(const TreeRoot& root, std::optional<std::string> sync_relative)
      : root_(root), sync_relative_(std::move(sync_relative)) {}

  SourceWalk walk() && {
    (void)run(root_, protected_folder_ids());
    if (converted_any_) keep_one_per_disk_path();
    return std::move(out_);
  }

 private:
  Step entry(const Folder& folder, const char* raw, unsigned char type) override {
    if (type == DT_LNK) return Step::Next;
    std::string converted_name;
    const std::string_view name = disk_text(raw, converted_name);
    if (is_ignored_name(name) || excluded_folder_name(name)) return Step::Next;
    if (type == DT_DIR) return enter(folder, raw);

    struct stat st;
    if (fstatat(folder.fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A folder that can be listed but not searched gives its names and nothing more: like
      // one that cannot be listed, it is reported, so that its files are not taken for gone.
      const std::error_code error(errno, std::system_category());
      if (!vanished(error)) (void)unreadable(folder.rel, error);
      return Step::Next;
    }
    if (S_ISDIR(st.st_mode)) return enter(folder, raw);
    if (!S_ISREG(st.st_mode) || is_safe_part_name(name)) return Step::Next;

    const bool same = name.data() == raw && !folder_converted_;
    const std::string_view path = keep(folder_disk_, name);
    const std::string_view local = same ? path : keep(folder.rel, raw);
    converted_any_ = converted_any_ || !same;
    out_.found.files.push_back({path, local, static_cast<std::int64_t>(st.st_size), local_item(st).mtime});
    return Step::Next;
  }

  void listing(const Folder& folder) override {
    std::string converted;
    folder_disk_.assign(disk_text(folder.rel, converted));
    folder_converted_ = !converted.empty();
  }

  // Each folder is reported once, and nothing below a reported one.
  bool unreadable(std::string_view rel, const std::error_code& error) override {
    std::string converted;
    const std::string_view path = disk_text(rel, converted);
    if (!in_unreadable(path, out_.unreadable)) out_.unreadable.push_back({std::string(path), error.message()});
    return true;
  }

  Step enter(const Folder& folder, std::string_view raw) {
    // A folder reached here that is also shown elsewhere as a mount's top (the source's folder,
    // or one inside it, bound into another place) holds the user's Trash of that mount: what
    // was deleted through it. A folder of that name anywhere else is the user's own.
    if (is_user_trash_name(raw)) {
      if (!mounts_) mounts_ = MountTable::read();
      if (mounts_->top_of_another_mount(folder.fd)) return Step::Next;
    }
    if (sync_relative_ && folder.rel.size() + (folder.rel.empty() ? 0 : 1) + raw.size() == sync_relative_->size()) {
      std::string rel(folder.rel);
      if (!rel.empty()) rel.push_back('/');
      rel.append(raw);
      if (rel == *sync_relative_) return Step::Next;
    }
    return Step::Enter;
  }

  // "folder/name" kept in the arena.
  std::string_view keep(std::string_view folder, std::string_view name) {
    const std::size_t length = folder.size() + (folder.empty() ? 0 : 1) + name.size();
    auto* text = static_cast<char*>(out_.found.arena->allocate(length, 1));
    char* at = std::copy(folder.begin(), folder.end(), text);
    if (!folder.empty()) *at++ = '/';
    std::copy(name.begin(), name.end(), at);
    return {text, length};
  }

  // Of the files that meet at one disk path, the one whose local path is that text is taken,
  // else the one whose local path comes first in byte order; the others are reported.
  void keep_one_per_disk_path() {
    std::vector<FoundFile>& files = out_.found.files;
    const auto rank = [](const FoundFile& f) { return std::pair(f.local != f.path, f.local); };
    std::sort(files.begin(), files.end(), [&](const FoundFile& a, const FoundFile& b) {
      if (a.path != b.path) return a.path < b.path;
      return rank(a) < rank(b);
    });
    std::vector<FoundFile> kept;
    kept.reserve(files.size());
    for (const FoundFile& file : files) {
      if (!kept.empty() && kept.back().path == file.path) {
        out_.same_disk_path.emplace_back(file.path);
      } else {
        kept.push_back(file);
      }
    }
    files = std::move(kept);
  }

  const TreeRoot& root_;
  std::optional<std::string> sync_relative_;
  std::optional<MountTable> mounts_;  // read once a folder may need it
  std::string folder_disk_;  // the folder whose entries come now, as the disk names it
  bool folder_converted_ = false;
  SourceWalk out_;
  bool converted_any_ = false;
};

}  // namespace

bool in_unreadable(std::string_view path, const std::vector<UnreadableFolder>& unreadable) {
  return std::any_of(unreadable.begin(), unreadable.end(), [&](const UnreadableFolder& folder) {
    return folder.path.empty() || is_at_or_below(path, folder.path);
  });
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

SourceWalk walk_source(const TreeRoot& root, const std::optional<std::string>& sync_folder) {
  std::optional<std::string> sync_inside;
  if (sync_folder) sync_inside = path_below(root.path().lexically_normal(), fs::path(*sync_folder).lexically_normal());
  if (sync_inside && sync_inside->empty()) sync_inside.reset();  // the root itself is walked
  return SourceWalker(root, std::move(sync_inside)).walk();
}

}  // namespace orvella
