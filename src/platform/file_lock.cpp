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

}  // namespace

bool take_shared_lock(int fd) { return lock_whole_file(fd, F_RDLCK) || (errno != EAGAIN && errno != EACCES); }

bool take_write_lock(int fd) { return lock_whole_file(fd, F_WRLCK); }

}  // namespace orvella
