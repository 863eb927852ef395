// Whether another program holds a file: the Linux form of a sharing violation. Programs that
// keep a file open for writing (1C, office suites) hold a write lock on it; the backup
// snapshot asks for a shared read lock and counts a conflict as a locked file. The updater's
// staged files, the transient files (part files in the user's folders) and their records hold
// a write lock so that a cleanup, or a download, in another process leaves them alone.
#pragma once

namespace orvella {

// Takes a shared read lock on the whole file open on `fd` (an open-file-description lock,
// released when the descriptor is closed). False when another holder's lock conflicts;
// true when it was taken or the file system keeps no locks, so that the file can be read.
bool take_shared_lock(int fd);

enum class WriteLock {
  Taken,
  Held,     // another holder's lock conflicts: another open of the file, in this process too
  NotKept,  // the file system keeps no locks
};

// Takes a write lock on the whole file open for writing on `fd`, in the same way.
WriteLock take_write_lock(int fd);

}  // namespace orvella
