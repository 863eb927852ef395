/*
 * Walks a path component by component through open folder descriptors, creating each missing
 * folder and recording it under its parent's descriptor so the destructor can remove just those.
 */
#include "platform/made_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvella {

namespace {

std::error_code os_error(int error) { return {error, std::system_category()}; }

UniqueFd open_folder_at(int dir, const char* name) {
  return UniqueFd(openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::expected<MadeFolder, std::error_code> MadeFolder::make(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(os_error(EINVAL));
  MadeFolder made;
  UniqueFd current = open_folder_at(AT_FDCWD, path.is_absolute() ? "/" : ".");
  if (!current) return std::unexpected(os_error(errno));
  for (const std::filesystem::path& component : path.relative_path()) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;
    UniqueFd next = open_folder_at(current.get(), name.c_str());
    bool created = false;
    // Only a missing name is made, never ".."; EEXIST means another process made it meanwhile, so
    // it is opened like one that was found.
    if (!next && errno == ENOENT && name != "..") {
      if (mkdirat(current.get(), name.c_str(), 0777) == 0) {
        created = true;
      } else if (errno != EEXIST) {
        return std::unexpected(os_error(errno));
      }
      next = open_folder_at(current.get(), name.c_str());
    }
    if (!next) {
      const int failure = errno;
      // A folder made here but not openable is removed at once; it is not yet in made_.
      if (created) unlinkat(current.get(), name.c_str(), AT_REMOVEDIR);
      return std::unexpected(os_error(failure));
    }
    if (created) made.made_.push_back({std::move(current), name});
    current = std::move(next);
  }
  made.folder_ = std::move(current);
  return made;
}

MadeFolder::~MadeFolder() {
  // For "a/b/c" with only "a" present, made_ holds b in a and c in b, and c is removed first.
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace orvella
