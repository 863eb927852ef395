// Files that the program writes under a name of their own and that must not outlive it: a
// Safe download's part file holds decrypted bytes, and a download onto a disk mounted inside
// the sync folder writes its part file beside its target, in the user's folder. Each is
// recorded in the program's data folder before it is made, so that the next start removes
// what a killed run (or a power cut) left; each is held, while it lives, by the write lock its
// writer took on it, so that no other writer (of this process or of another copy of the
// program) takes it over; and each is listed, so that every way out of the program
// (end_program, the restart into a new version, the stop on a failed state database write)
// removes it first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/folder_identity.hpp"
#include "platform/tree_root.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

struct MadeTransientFile;

class TransientFile {
 public:
  // Records, durably, that the file `name` in `folder` (which must outlive this object) is
  // about to be made or taken over; nothing may be written there before. ECANCELED when the
  // program is ending, else the system's error when the record cannot be written: then no
  // file may be made.
  static std::expected<TransientFile, std::error_code> record(const TreeFolder& folder, std::string name);

  // A new file at `name` in `folder`, recorded first, write-locked and held. EEXIST when
  // anything stands at the name, which is left alone (and not recorded).
  static std::expected<MadeTransientFile, std::error_code> create(const TreeFolder& folder, std::string name);

  TransientFile(TransientFile&& other) noexcept;
  TransientFile& operator=(TransientFile&&) = delete;
  // Unlists the file and forgets its record, then lets its lock go. Whoever holds it has moved
  // or removed it by then.
  ~TransientFile();

  // Holds the recorded file, now made or taken over and open on `fd` with the write lock taken
  // on it: keeps that lock for as long as this object lives, whatever becomes of `fd`, and
  // lists the file. ECANCELED when the program is ending: no new file may be left behind.
  std::error_code hold(int fd);

  // The file held; after hold() succeeded.
  FileId file() const { return file_; }

 private:
  TransientFile(const TreeFolder& folder, std::string name, UniqueFd record, std::filesystem::path record_path)
      : folder_(&folder), name_(std::move(name)), record_(std::move(record)), record_path_(std::move(record_path)) {}

  const TreeFolder* folder_;
  std::string name_;
  UniqueFd record_;  // write-locked while this run may still write the file
  std::filesystem::path record_path_;  // empty once moved from
  std::uint64_t key_ = 0;  // in the list; 0 while not held
  UniqueFd lock_;      // another descriptor of the held file: its lock lives while this does
  FileId file_;
};

struct MadeTransientFile {
  UniqueFd fd;
  TransientFile held;
};

// Takes `folder` as the place of this run's records (made when first needed), after removing
// the files that the records left there by runs that ended without removing them name, where
// each is still what the program left (remove_left_over: a regular file of this user's with
// one name, held by no writer), and forgetting those records. A record that a running copy of
// the program holds is left alone. Start-up calls it before any transient file is made; with
// nothing recorded it reads one empty or missing folder.
void keep_transient_records(const std::filesystem::path& folder);

// Removes every listed file still found under its name in its folder (the same file, not one
// put there since), forgets their records, and lists none from now on. Whoever ends the
// process, or replaces it with a new run of the program, calls it last. Downloads still writing
// go on into removed files.
void remove_transient_files();

// After a failed replacement of the process, files may be listed again; the removed ones stay
// removed, and their downloads fail when they move them into place.
void allow_transient_files();

}  // namespace orvella
