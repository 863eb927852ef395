// The mounts this process sees, read from the system's table (/proc/self/mountinfo) as text,
// without looking into any mounted file system, so that one that does not answer holds nothing
// up. It tells whether a folder is also the top of a mount other than the one it is reached
// through: a folder bound elsewhere, whose Trash (for the files deleted through that mount)
// lies in it. Used by the backup's walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvella {

class MountTable {
 public:
  // The table as it is now; empty when it cannot be read.
  static MountTable read();

  // Whether the folder open on `fd` is the top of a mount other than the one it was reached
  // through: that mount shows this very folder of the same file system as its top.
  bool top_of_another_mount(int fd) const;

 private:
  struct Entry {
    std::uint64_t id = 0;
    std::string device;  // "major:minor" of the file system
    std::string root;    // the folder of the file system shown at the top
    std::string at;      // where it is shown
  };
  std::vector<Entry> entries_;
};

}  // namespace orvella
