#include "engine/local_scan.hpp"
#include "engine/tree_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/protected_folders.hpp"
#include "engine/status_texts.hpp"
#include "platform/tree_walk.hpp"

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

std::error_code last_error() { return {errno, std::system_category()}; }

class Scanner final : public TreeWalk {
 public:
  Scanner(const TreeRoot& root, bool company_tree) : root_(root), company_tree_(company_tree) {}

  std::expected<void, SyncError> walk() {
    if (!run(root_, protected_folder_ids())) return std::unexpected(std::move(*failure_));
    return {};
  }

  // The map is built once the size is known, which spares the rehashing of a growing map.
  LocalMap take() {
    LocalMap map;
    map.reserve(found_.size());
    for (auto& [path, item] : found_) map.insert_or_assign(std::move(path), item);
    return map;
  }

 private:
  // Records a file; a folder is entered, and recorded once the walk has opened it.
  Step entry(const Folder& folder, const char* raw, unsigned char type) override {
    if (type == DT_LNK) return Step::Next;
    const std::string_view name(raw);
    // A name the disk could not give back as it is (not UTF-8, or holding "\") stays on the
    // computer only, like an ignored name: sent up, it would come back as no file at all.
    if (!is_safe_name(name) || skipped(name, folder.depth)) return Step::Next;
    if (type == DT_DIR) return Step::Enter;

    struct stat st;
    if (fstatat(folder.fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const std::error_code error = last_error();
      if (vanished(error)) return Step::Next;
      return unreadable(folder.rel, error) ? Step::Next : Step::Stop;
    }
    if (S_ISDIR(st.st_mode)) return Step::Enter;
    // Links, pipes, sockets and devices take no part: only regular files and folders do.
    if (!S_ISREG(st.st_mode) || is_safe_part_name(name)) return Step::Next;

    std::string rel;
    rel.reserve(folder.rel.size() + 1 + name.size());
    rel.append(folder.rel);
    if (!rel.empty()) rel.push_back('/');
    rel.append(name);
    found_.emplace_back(std::move(rel), local_item(st));
    return Step::Next;
  }

  // A folder is recorded as the walk opened it (a file system mounted on it shows its top),
  // so that one the walk leaves closed is not recorded either.
  void listing(const Folder& folder) override {
    if (folder.depth == 1) return;
    LocalItem item = local_item(folder.status);
    item.volume_top = folder.volume_top;
    found_.emplace_back(std::string(folder.rel), item);
  }

  // A folder that cannot be listed fails the scan: its contents would read as deleted.
  bool unreadable(std::string_view rel, const std::error_code& error) override {
    failure_ = SyncError::io(unreadable_folder_text(rel.empty() ? root_.path().string() : std::string(rel),
                                                    error.message()));
    return false;
  }

  bool skipped(std::string_view name, int depth) const {
    if (depth == 1) {
      if (name == kServiceFolder) return true;
      if (!company_tree_ && (name == kCompanyFolder || name == kBackupsFolder)) return true;
    }
    return is_ignored_name(name);
  }

  const TreeRoot& root_;
  bool company_tree_;
  std::optional<SyncError> failure_;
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

}  // namespace

LocalItem local_item(const struct stat& st) {
  const bool is_dir = S_ISDIR(st.st_mode);
  return LocalItem{.size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size),
                   .mtime = mtime_ns(st.st_mtim),
                   .is_dir = is_dir,
                   .device = static_cast<std::uint64_t>(st.st_dev),
                   .inode = static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<LocalMap, SyncError> scan_local(const TreeRoot& root, bool company_tree) {
  Scanner scanner(root, company_tree);
  if (auto walked = scanner.walk(); !walked) return std::unexpected(std::move(walked.error()));
  return scanner.take();
}

bool is_ignored_name(std::string_view name) {
  return name.starts_with("~$") || name.starts_with(".~lock") || name.ends_with(".tmp") || name == "desktop.ini" ||
         name == "Thumbs.db" || name == ".DS_Store";
}

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  return to_hex(digest, length);
}

std::expected<std::string, std::error_code> file_sha256(int fd) {
  Sha256 sha;
  // One buffer per thread, kept: a pass hashes thousands of files, most of them small.
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kDigestBuffer);
  for (;;) {
    const ssize_t n = read(fd, buffer.get(), kDigestBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    sha.update({buffer.get(), static_cast<std::size_t>(n)});
  }
  return sha.hex();
}

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  auto file = open_regular_file(AT_FDCWD, path.c_str());
  if (!file) return std::unexpected(file.error());
  return file_sha256(file->get());
}

std::expected<LocalItem, SyncError> local_size_mtime(const std::expected<struct stat, std::error_code>& status) {
  if (!status) return std::unexpected(sync_error_from_io(status.error()));
  if (S_ISLNK(status->st_mode)) return std::unexpected(sync_error_from_io(TreeError::LinkInPath));
  return local_item(*status);
}

std::expected<LocalItem, SyncError> local_size_mtime(const TreeRoot& root, std::string_view relative) {
  return local_size_mtime(root.status(relative));
}

}  // namespace orvella
