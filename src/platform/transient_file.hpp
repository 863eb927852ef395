// Files that the program writes under a name of their own and that must not outlive it: a
// Safe download's part file holds decrypted bytes. Each is held, while it lives, by the write
// lock its writer took on it, so that no other writer (of this process or of another copy of
// the program) takes it over; and each is listed, so that every way out of the program
// (end_program, the restart into a new version, the stop on a failed state database write)
// removes it first.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "platform/folder_identity.hpp"
#include "platform/tree_root.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

class TransientFile {
 public:
  // Keeps the write lock taken on `fd` (the file `name` in `folder`, which must outlive this
  // object) for as long as this object lives, whatever becomes of `fd`, and lists the file.
  // ECANCELED when the program is ending: no new file may be left behind.
  static std::expected<TransientFile, std::error_code> hold(const TreeFolder& folder, std::string name, int fd);

  TransientFile(TransientFile&& other) noexcept;
  TransientFile& operator=(TransientFile&&) = delete;
  // Unlists the file, then lets its lock go. Whoever holds it has moved or removed it by then.
  ~TransientFile();

  FileId file() const { return file_; }

 private:
  TransientFile(std::uint64_t key, UniqueFd lock, FileId file) : key_(key), lock_(std::move(lock)), file_(file) {}

  std::uint64_t key_;  // 0 once moved from
  UniqueFd lock_;      // another descriptor of the locked open file: the lock lives while it does
  FileId file_;
};

// Removes every listed file still found under its name in its folder (the same file, not one
// put there since), and lists none from now on. Whoever ends the process, or replaces it with
// a new run of the program, calls it last. Downloads still writing go on into removed files.
void remove_transient_files();

// After a failed replacement of the process, files may be listed again; the removed ones stay
// removed, and their downloads fail when they move them into place.
void allow_transient_files();

}  // namespace orvella
