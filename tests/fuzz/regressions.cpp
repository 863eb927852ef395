#include "fuzz/regressions.hpp"

namespace orvella::fuzz {

const std::vector<Regression>& regressions() {
  static const std::vector<Regression> cases = {
      // A file deleted on the disk and made again under its name: the unchanged local copy
      // went under the newcomer instead of to the Trash.
      {28, R"(local-write 'D/F/d.txt' '' 69
pass '' '' 0
disk-delete 'D/F/d.txt' '' 0
disk-write 'D/F/d.txt' '' 82
settle '' '' 0)"},
      // A download that could not be put in place (a file stands where its folder was) left
      // its part file behind for good once the disk had a newer version.
      {79, R"(local-mkdir 'D/F' '' 0
pass '' '' 0
disk-write 'D/a.txt' '' 4952
local-dir-to-file 'D' '' 227
pass '' '' 0
disk-write 'D/a.txt' '' 7648
settle '' '' 0)"},
      // The same after a download answered with 503.
      {5, R"(both-write 'E/b' '' 178
faulty-pass '503' '/nodes' 1
local-dir-to-file 'E' '' 215
pass '' '' 0
disk-write 'E/b' '' 244
settle '' '' 0)"},
      // A file moved on the computer whose node was meanwhile deleted on the disk and replaced
      // by another of the same name: every pass ended on the 404 of moving the deleted node.
      {1302, R"(disk-write 'D/F/d.txt' '' 103
pass '' '' 0
local-move 'D/F' 'b' 0
disk-delete 'D/F/d.txt' '' 0
disk-write 'D/F/d.txt' '' 76
settle '' '' 0)"},
      // A conflict copy made under a name that a restored copy of the same minute held on the
      // disk: the restore's download went over the new copy (a download no longer replaces a
      // file that appeared at its path during the pass).
      {6878, R"(both-write 'E/b' '' 254
faulty-pass '500' '/folders' 2
local-delete 'E' '' 0
faulty-pass 'cut' '/uploads' 3
restore '' '' 3
both-write 'E/b' '' 50
settle '' '' 0)"},
  };
  return cases;
}

}  // namespace orvella::fuzz
