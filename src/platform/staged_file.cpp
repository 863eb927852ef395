/*
 * Creates a staged file and write-locks it. The file is unnamed through O_TMPFILE where the
 * folder's file system allows it; otherwise mkostemp names it from the stem and a six-character
 * suffix. place first gives an unnamed file a name of that same form by linking its descriptor,
 * then renames that name over the target and syncs the folder. The destructor unlinks any name not
 * yet renamed, and remove_stale_staged_files finds leftovers by the same name form.
 */
#include "platform/staged_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/folder_identity.hpp"
#include "platform/tree_root.hpp"

namespace orvella {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixChars = 6;  // as mkostemp's "XXXXXX"
constexpr int kNameAttempts = 100;

// Each of the six suffix characters comes from one random byte taken modulo 62. For example, a
// byte of 65 gives index 3, 'D'.
std::string random_suffix() {
  unsigned char noise[sizeof(std::int64_t)] = {};
  if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
    // Without the system's randomness the clock still differs from one attempt to the next.
    const std::int64_t ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(noise, &ticks, sizeof noise);
  }
  std::string suffix;
  for (std::size_t i = 0; i < kSuffixChars; ++i) suffix += kNameChars[noise[i] % kNameChars.size()];
  return suffix;
}

// Example: with stem "orvella", "orvella-aB3xY9" matches because it has 7 + 1 + 6 = 14 bytes and
// letters only after the dash. "orvella-aB3x.9" or a seven-character suffix does not match.
bool is_staged_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + 1 + kSuffixChars || !name.starts_with(stem) || name[stem.size()] != '-') {
    return false;
  }
  const std::string_view suffix = name.substr(stem.size() + 1);
  return std::all_of(suffix.begin(), suffix.end(), [](char c) { return kNameChars.find(c) != std::string_view::npos; });
}

}  // namespace

StagedFile::StagedFile(UniqueFd fd, fs::path folder, std::string stem, fs::path name)
    : fd_(std::move(fd)), folder_(std::move(folder)), stem_(std::move(stem)), name_(std::move(name)) {}

// The moved-from object is left with an empty name, so its destructor unlinks nothing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      stem_(std::move(other.stem_)),
      name_(std::exchange(other.name_, fs::path())) {}

StagedFile::~StagedFile() {
  if (!name_.empty()) ::unlink(name_.c_str());
}

std::expected<StagedFile, int> StagedFile::create(const fs::path& folder, std::string stem) {
  // With O_TMPFILE the file has no name, so name stays empty and only the descriptor keeps the
  // file.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  fs::path name;
  if (!fd) {
    // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel has none.
    if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(errno);
    std::string pattern = (folder / (stem + "-XXXXXX")).string();
    fd = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    name = std::move(pattern);
  }
  // A file system without locks still gets the file; only a cleanup elsewhere could take it.
  (void)take_write_lock(fd.get());
  return StagedFile(std::move(fd), folder, std::move(stem), std::move(name));
}

std::expected<void, int> StagedFile::take_name() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path name = folder_ / (stem_ + "-" + random_suffix());
    // Linking the descriptor's /proc entry with AT_SYMLINK_FOLLOW names the unnamed file. A taken
    // name fails with EEXIST, and a fresh suffix is tried up to kNameAttempts times.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name_ = std::move(name);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, int> StagedFile::place(const fs::path& target) {
  if (name_.empty()) {
    if (auto named = take_name(); !named) return named;
  }
  // If the rename fails, name_ still holds the file's own name, so the destructor removes it.
  if (::rename(name_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  // Cleared so that the destructor no longer unlinks this name, which after the rename may belong
  // to another file.
  name_.clear();
  (void)sync_folder(folder_);  // the rename reaches the disk with the folder
  return {};
}

void remove_stale_staged_files(const fs::path& folder, std::initializer_list<std::string> stems) {
  // The listing returns the folder handle along with the names, and every removal goes through
  // that handle.
  auto listed = list_folder(folder);
  if (!listed) return;
  const TreeFolder here(std::move(listed->folder));
  for (const std::string& name : listed->names) {
    if (std::ranges::any_of(stems, [&](const std::string& stem) { return is_staged_name(name, stem); })) {
      (void)remove_left_over(here, name);
    }
  }
}

}  // namespace orvella
