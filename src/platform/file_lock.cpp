/*
 * Takes whole-file open-file-description locks without waiting and reads errno to tell a
 * conflicting holder from any other failure.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>

#include <cerrno>

namespace orvella {

namespace {

bool lock_whole_file(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Valid only right after a failed fcntl, before another call changes errno.
bool conflict() { return errno == EAGAIN || errno == EACCES; }

}  // namespace

// Any failure other than a conflict counts as readable.
bool take_shared_lock(int fd) { return lock_whole_file(fd, F_RDLCK) || !conflict(); }

WriteLock take_write_lock(int fd) {
  if (lock_whole_file(fd, F_WRLCK)) return WriteLock::Taken;
  return conflict() ? WriteLock::Held : WriteLock::NotKept;
}

}  // namespace orvella
