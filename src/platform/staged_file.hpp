// A file written in a folder and then put in place of a file there by one rename: the updater
// writes the new program file this way and keeps the old one like this until the new one runs.
// Where the file system makes unnamed files (O_TMPFILE) the file has no name while it is
// written, so that a process killed meanwhile leaves nothing behind; where it does not (NFS,
// CIFS, vfat, exFAT) it is named "{stem}-XXXXXX", created exclusively, and
// remove_stale_staged_files takes away what a killed or restarted process left.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace orvella {

class StagedFile {
 public:
  // A new empty file in `folder` (mode 0600), write-locked for as long as it is held here, so
  // that a cleanup in another process leaves it alone. The failure is the system's error number.
  static std::expected<StagedFile, int> create(const std::filesystem::path& folder, std::string stem);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file's name unless it was placed; an unnamed file goes with its descriptor.
  ~StagedFile();

  int fd() const { return fd_.get(); }

  // Puts the file, once, in place of `target` (a name in the same folder) with one rename and
  // syncs the folder. An unnamed file is first linked under a name of its own, since a link
  // never replaces a file. On failure nothing was replaced; the failure is the system's error
  // number.
  std::expected<void, int> place(const std::filesystem::path& target);

 private:
  StagedFile(UniqueFd fd, std::filesystem::path folder, std::string stem, std::filesystem::path name);

  std::expected<void, int> take_name();

  UniqueFd fd_;
  std::filesystem::path folder_;
  std::string stem_;
  std::filesystem::path name_;  // empty while unnamed and once placed
};

// Removes the files of `folder` named "{stem}-XXXXXX" (six letters or digits), for any of the
// stems, that a staged file of a killed or restarted process can be: regular files of this
// user with no other name, reached without following a link, that no staged file of a running
// process holds. A link, a pipe, a folder, a name of a file that has other names too, or
// another user's file stays as it is. The folder is listed once, through the handle that the removals use.
void remove_stale_staged_files(const std::filesystem::path& folder, std::initializer_list<std::string> stems);

}  // namespace orvella
