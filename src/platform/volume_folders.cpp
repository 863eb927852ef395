/*
 * Reads an item's mount and device with one statx call. mount_place returns only the place.
 * placed_status also fills a struct stat from the same answer, so a walk needs no second fstat.
 * Both use place_of.
 */
#include "platform/volume_folders.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace orvella {

namespace {

MountPlace place_of(const struct statx& st) {
  MountPlace place;
  place.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  // The mount id is used only when the kernel marks it as filled. Otherwise it stays empty and
  // on_other_mounts compares devices alone.
  if (st.stx_mask & STATX_MNT_ID) place.mount = st.stx_mnt_id;
  return place;
}

timespec time_of(const statx_timestamp& time) { return {time.tv_sec, time.tv_nsec}; }

}  // namespace

std::optional<MountPlace> mount_place(int dir, const char* path, int flags) {
  struct statx st {};
  if (statx(dir, path, flags, STATX_MNT_ID, &st) != 0) return std::nullopt;
  return place_of(st);
}

std::expected<PlacedStatus, std::error_code> placed_status(int fd) {
  struct statx st {};
  // AT_EMPTY_PATH with "" makes statx describe the open item itself.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  // Zero-initialised, so any stat fields not copied below stay 0.
  PlacedStatus placed{};
  struct stat& status = placed.status;
  status.st_dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  status.st_ino = st.stx_ino;
  status.st_mode = st.stx_mode;
  status.st_nlink = st.stx_nlink;
  status.st_uid = st.stx_uid;
  status.st_gid = st.stx_gid;
  status.st_rdev = makedev(st.stx_rdev_major, st.stx_rdev_minor);
  status.st_size = static_cast<off_t>(st.stx_size);
  status.st_blksize = static_cast<blksize_t>(st.stx_blksize);
  status.st_blocks = static_cast<blkcnt_t>(st.stx_blocks);
  status.st_atim = time_of(st.stx_atime);
  status.st_mtim = time_of(st.stx_mtime);
  status.st_ctim = time_of(st.stx_ctime);
  placed.place = place_of(st);
  return placed;
}

}  // namespace orvella
