// The sync folder the user typed, made with its missing parents and held open. The path is
// followed the way the system follows it (links, and ".." after them), so that what set_folder
// judges and stores is the folder actually reached, not its text; a refused folder is taken
// back, removing only the folders that this made.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_identity.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

class MadeFolder {
 public:
  // Opens the folder at `path`, creating each missing component on the way. An empty path
  // is EINVAL; a component that is not a folder is ENOTDIR.
  static std::expected<MadeFolder, std::error_code> make(const std::filesystem::path& path);

  MadeFolder(MadeFolder&&) = default;
  MadeFolder& operator=(MadeFolder&&) = delete;
  // Removes the folders this made, deepest first, unless kept. A folder that something was
  // put into meanwhile stays.
  ~MadeFolder();

  // The folder reached and the folders above it (folder_lineage).
  std::expected<std::vector<FileId>, std::error_code> lineage() const { return folder_lineage(folder_.get()); }
  // The folder's absolute path as the system names it, links and ".." resolved.
  std::expected<std::filesystem::path, std::error_code> real_path() const { return path_of(folder_.get()); }
  // The folders made stay.
  void keep() { made_.clear(); }

 private:
  // A folder this made: the folder it was made in, held open, and its name there.
  struct Made {
    UniqueFd parent;
    std::string name;
  };
  MadeFolder() = default;

  UniqueFd folder_;
  std::vector<Made> made_;
};

}  // namespace orvella
