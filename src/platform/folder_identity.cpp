/*
 * Identifies folders by device and inode through fstat on O_PATH descriptors. It climbs ".." with
 * openat to collect each folder above one, and reads a descriptor's path back from /proc/self/fd.
 * identify_folder uses one descriptor for both, so lineage and path describe the same folder even
 * if its name changes meanwhile.
 */
#include "platform/folder_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/unique_fd.hpp"

namespace orvella {

namespace {

// Called immediately after the failing call, before errno can change.
std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<FileId, std::error_code> id_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(last_error());
  return FileId::of(st);
}

}  // namespace

std::expected<std::vector<FileId>, std::error_code> folder_lineage(int folder) {
  auto first = id_of(folder);
  if (!first) return std::unexpected(first.error());
  std::vector<FileId> lineage{*first};
  // Empty on the first pass, so the first ".." is opened from the caller's descriptor, which is
  // never closed here.
  UniqueFd current;
  // The top is the folder whose ".." is itself.
  while (true) {
    // Each step opens ".." from the previous parent's descriptor rather than by path, so renamed
    // names along the way do not matter.
    UniqueFd parent(openat(current ? current.get() : folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(last_error());
    auto id = id_of(parent.get());
    if (!id) return std::unexpected(id.error());
    // At the top ".." is the folder itself: for /home/a the lineage ends [a, home, /].
    if (*id == lineage.back()) return lineage;
    lineage.push_back(*id);
    // The move closes the previous parent's descriptor.
    current = std::move(parent);
  }
}

std::expected<FileId, std::error_code> folder_id(const std::filesystem::path& path) {
  const UniqueFd folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(last_error());
  return id_of(folder.get());
}

std::expected<std::filesystem::path, std::error_code> path_of(int fd) {
  char real[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminator, so the string is built from `length`.
  const ssize_t length = readlink(link.c_str(), real, sizeof real);
  if (length < 0) return std::unexpected(last_error());
  // A result filling the whole buffer may be cut short, so it is refused.
  if (static_cast<std::size_t>(length) >= sizeof real) {
    return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
  }
  return std::filesystem::path(std::string(real, static_cast<std::size_t>(length)));
}

std::expected<FolderIdentity, std::error_code> identify_folder(const std::filesystem::path& path) {
  const UniqueFd folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(last_error());
  auto lineage = folder_lineage(folder.get());
  if (!lineage) return std::unexpected(lineage.error());
  // When the path cannot be read back, the path as given stands in its place.
  return FolderIdentity{std::move(*lineage), path_of(folder.get()).value_or(path)};
}

}  // namespace orvella
