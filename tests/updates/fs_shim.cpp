// Preloaded into the installation test's small program, it stands in for what that test cannot
// make for real: a folder on a file system without unnamed files, which refuses O_TMPFILE as
// NFS, CIFS, vfat and exFAT do (when ORVELLA_SHIM_NO_TMPFILE is set), and a kill in the middle
// of writing the new program file (the first write that begins with ORVELLA_SHIM_KILL_AT).
// Everything else goes to the system unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE && std::getenv("ORVELLA_SHIM_NO_TMPFILE") != nullptr; }

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The mode argument, present when the flags create a file.
mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned int)) : 0;
}

int shim_open(const char* name, const char* path, int flags, mode_t mode) {
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int shim_openat(const char* name, int dir, const char* path, int flags, mode_t mode) {
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next<int (*)(int, const char*, int, ...)>(name)(dir, path, flags, mode);
}

}  // namespace

extern "C" {

#define ORVELLA_SHIM_OPEN(name)                          \
  int name(const char* path, int flags, ...) {           \
    va_list args;                                        \
    va_start(args, flags);                               \
    const mode_t mode = mode_of(flags, args);            \
    va_end(args);                                        \
    return shim_open(#name, path, flags, mode);          \
  }
#define ORVELLA_SHIM_OPENAT(name)                        \
  int name(int dir, const char* path, int flags, ...) {  \
    va_list args;                                        \
    va_start(args, flags);                               \
    const mode_t mode = mode_of(flags, args);            \
    va_end(args);                                        \
    return shim_openat(#name, dir, path, flags, mode);   \
  }

ORVELLA_SHIM_OPEN(open)
ORVELLA_SHIM_OPEN(open64)
ORVELLA_SHIM_OPENAT(openat)
ORVELLA_SHIM_OPENAT(openat64)

ssize_t write(int fd, const void* data, size_t size) {
  const char* marker = std::getenv("ORVELLA_SHIM_KILL_AT");
  if (marker != nullptr && *marker != '\0' && size >= std::strlen(marker) &&
      std::memcmp(data, marker, std::strlen(marker)) == 0) {
    raise(SIGKILL);
  }
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

}  // extern "C"
