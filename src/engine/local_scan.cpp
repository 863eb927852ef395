#include "engine/local_scan.hpp"
#include "engine/tree_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace orvella {

namespace {

constexpr std::size_t kDigestBuffer = 1 << 20;

// Nanoseconds since 1970; saturates instead of overflowing for times beyond the year 2262.
std::int64_t mtime_ns(const struct timespec& t) {
  std::int64_t ns;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns)) {
    return t.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class Scanner {
 public:
  explicit Scanner(bool company_tree) : company_tree_(company_tree) {}

  // Lists the directory open on `fd` (taken over) whose relative path is `rel_`.
  void walk(int fd, int depth) {
    DirHandle dir(fdopendir(fd));
    if (!dir) {
      close(fd);
      return;
    }
    const int dir_fd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
      const char* raw = entry->d_name;
      if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
      if (entry->d_type == DT_LNK) continue;
      const std::string_view name(raw);
      // A name the disk could not give back as it is (not UTF-8, or holding "\") stays on the
      // computer only, like an ignored name: sent up, it would come back as no file at all.
      if (!is_safe_name(name) || skipped(name, depth)) continue;

      struct stat st;
      if (fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool is_dir = S_ISDIR(st.st_mode);
      // Links, pipes, sockets and devices take no part: only regular files and folders do.
      if (!is_dir && !S_ISREG(st.st_mode)) continue;

      const std::size_t base = rel_.size();
      if (base != 0) rel_.push_back('/');
      rel_.append(name);
      found_.emplace_back(rel_, LocalItem{is_dir ? 0 : static_cast<std::uint64_t>(st.st_size),
                                          mtime_ns(st.st_mtim), is_dir});
      if (is_dir) {
        const int child = openat(dir_fd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) walk(child, depth + 1);
      }
      rel_.resize(base);
    }
  }

  // The map is built once the size is known, which spares the rehashing of a growing map.
  // A later item replaces an earlier one of the same converted path.
  LocalMap take() {
    LocalMap map;
    map.reserve(found_.size());
    for (auto& [path, item] : found_) map.insert_or_assign(std::move(path), item);
    return map;
  }

 private:
  bool skipped(std::string_view name, int depth) const {
    if (depth == 1) {
      if (name == kServiceFolder) return true;
      if (!company_tree_ && (name == kCompanyFolder || name == kBackupsFolder)) return true;
    }
    return is_ignored_name(name);
  }

  bool company_tree_;
  std::string rel_;
  std::vector<std::pair<std::string, LocalItem>> found_;
};

std::string to_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(length) * 2, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0x0f];
  }
  return out;
}

struct DigestCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

LocalMap scan_local(const std::filesystem::path& root, bool company_tree) {
  Scanner scanner(company_tree);
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) scanner.walk(fd, 1);
  return scanner.take();
}

bool is_ignored_name(std::string_view name) {
  return name.starts_with("~$") || name.starts_with(".~lock") || name.ends_with(".tmp") ||
         name == "desktop.ini" || name == "Thumbs.db" || name == ".DS_Store";
}

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  const auto os_error = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return os_error();

  std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kDigestBuffer);
  for (;;) {
    const ssize_t n = read(file.get(), buffer.get(), kDigestBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return to_hex(digest, length);
}

std::filesystem::path local_path(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path out = root;
  while (true) {
    const std::size_t slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    if (!piece.empty() && piece != "." && piece != "..") out /= piece;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

std::expected<std::pair<std::uint64_t, std::int64_t>, SyncError> local_size_mtime(
    const std::filesystem::path& root, std::string_view relative) {
  struct stat st;
  if (stat(local_path(root, relative).c_str(), &st) != 0) {
    return std::unexpected(sync_error_from_io(std::error_code(errno, std::system_category())));
  }
  return std::pair{static_cast<std::uint64_t>(st.st_size), mtime_ns(st.st_mtim)};
}

}  // namespace orvella
