// Files that the program writes under a name of their own and that must not outlive it: a
// Safe download's part file holds decrypted bytes, and a download onto a disk mounted inside
// the sync folder writes its part file beside its target, in the user's folder. Each is
// recorded in the program's data folder before it is made, so that a later start removes
// what a killed run (or a power cut) left; each is held, while it lives, by the write lock its
// writer took on it, so that no other writer (of this process or of another copy of the
// program) takes it over; and each is listed, so that every way out of the program
// (end_program, the restart into a new version, the stop on a failed state database write)
// removes it first, waiting a bounded time for folders that do not answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/folder_identity.hpp"
#include "platform/tree_root.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

struct MadeTransientFile;

// Whether `name` is of one of the two forms of part file names, the only names recorded and
// so the only ones a later start removes: a Safe download's ".{name}.orvella-part", and a sync
// download's ".orvella-{node}-{version}[-{n}].part.tmp".
bool is_transient_name(std::string_view name);

class TransientFile {
 public:
  // Records, durably, that the file `name` in `folder` (which must outlive this object) is
  // about to be made or taken over; nothing may be written there before. ECANCELED when the
  // program is ending, EINVAL for a name not of a part file's form (is_transient_name), else
  // the system's error when the record cannot be written: then no file may be made.
  static std::expected<TransientFile, std::error_code> record(const TreeFolder& folder, std::string name);

  // A new file at `name` in `folder`, recorded first, write-locked and held. EEXIST when
  // anything stands at the name, which is left alone (and not recorded).
  static std::expected<MadeTransientFile, std::error_code> create(const TreeFolder& folder, std::string name);

  TransientFile(TransientFile&& other) noexcept;
  TransientFile& operator=(TransientFile&&) = delete;
  // Unlists the file and lets its lock go. Whoever holds it has moved or removed it by then;
  // its record is forgotten once the file is gone from its name, and kept while it still
  // stands there (its removal failed), so that a later start removes it.
  ~TransientFile();

  // Holds the recorded file, now made or taken over and open on `fd` with the write lock taken
  // on it: writes what identifies it (its device and inode) into the record, keeps that lock
  // for as long as this object lives, whatever becomes of `fd`, and lists the file. ECANCELED
  // when the program is ending: no new file may be left behind.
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

// Takes `folder` as the place of this run's records (made when first needed), and clears, on
// threads of its own so that no folder that does not answer holds the start, what the records
// left there by runs that ended name: each file is removed where it is still the one that run
// made (the same device and inode, reached by the recorded path without following a link, and
// as remove_left_over allows), and its record forgotten once the file is gone or found not to
// be that run's. A record whose place cannot be reached or does not answer stays for a later
// start, unless it is older than kRecordKept; a damaged one is forgotten. A record that a
// running copy of the program holds is left alone. Start-up calls it before any transient
// file is made; with nothing recorded it reads one empty or missing folder and starts no
// thread. The future is ready once the clearing ended (at once when there was nothing to do).
inline constexpr std::chrono::hours kRecordKept{24 * 30};
std::shared_future<void> keep_transient_records(const std::filesystem::path& folder);

// Removes every listed file still found under its name in its folder (the same file, not one
// put there since), forgets the records of those gone, and lists none from now on. Whoever
// ends the process, or replaces it with a new run of the program, calls it last. Downloads
// still writing go on into removed files. It waits for the removals at most kEndWait: the
// records of files in folders that do not answer meanwhile stay for a later start.
inline constexpr std::chrono::seconds kEndWait{5};
void remove_transient_files();

// After a failed replacement of the process, files may be listed again; the removed ones stay
// removed, and their downloads fail when they move them into place.
void allow_transient_files();

}  // namespace orvella
