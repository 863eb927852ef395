#include "platform/mount_table.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/folder_identity.hpp"
#include "platform/volume_folders.hpp"

namespace orvella {

namespace {

// A path as the table writes it: space, tab, line feed and backslash as "\" and three octal
// digits.
std::string unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// The path of `path` below the folder `top` ("" for the folder itself), none when it lies elsewhere.
std::optional<std::string_view> below(std::string_view path, std::string_view top) {
  if (top == "/") return path.starts_with('/') ? std::optional(path.substr(1)) : std::nullopt;
  if (!path.starts_with(top)) return std::nullopt;
  if (path.size() == top.size()) return std::string_view();
  if (path[top.size()] != '/') return std::nullopt;
  return path.substr(top.size() + 1);
}

}  // namespace

MountTable MountTable::read() {
  MountTable table;
  std::ifstream in("/proc/self/mountinfo");
  // "id parent major:minor root mount-point options ..."
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, at;
    if (!(fields >> id >> parent >> device >> root >> at)) continue;
    std::uint64_t number = 0;
    if (std::from_chars(id.data(), id.data() + id.size(), number).ec != std::errc()) continue;
    table.entries_.push_back({number, std::move(device), unescaped(root), unescaped(at)});
  }
  return table;
}

bool MountTable::top_of_another_mount(int fd) const {
  const auto place = mount_place(fd, "", AT_EMPTY_PATH);
  if (!place || !place->mount) return false;
  const auto own = std::ranges::find(entries_, *place->mount, &Entry::id);
  if (own == entries_.end()) return false;
  const auto path = path_of(fd);
  if (!path) return false;
  const auto inside = below(path->native(), own->at);
  if (!inside) return false;
  // The folder as its file system names it: the mount's own top and the way down from there.
  std::string folder = own->root;
  if (!inside->empty()) {
    if (folder != "/") folder.push_back('/');
    folder.append(*inside);
  }
  return std::ranges::any_of(entries_, [&](const Entry& other) {
    return other.id != own->id && other.device == own->device && other.root == folder;
  });
}

}  // namespace orvella
