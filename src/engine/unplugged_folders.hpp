// Disks unplugged from the folders inside a tree where they were mounted: a folder that a pass
// saw as the top of a mount (a disk of its own, or a folder bound there) and that now stands
// empty as a bare folder of the file system above. The reconcile pass leaves such a folder and
// everything below it alone until the disk is back, so that nothing on the disk reads as
// deleted on the computer and nothing is written onto the bare folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "engine/local_scan.hpp"

namespace orvella {

// The folders of the tree whose disks are unplugged, in byte order, as the scan `local` and
// the stored `entries` show the tree; the store's memory of volume tops is brought up to date
// on the way. A volume top the scan shows is remembered. A remembered folder that is no longer
// a top is unplugged while the scan lists nothing in it; once it holds something (or a file
// stands at its name) it is an ordinary folder again, and once neither the computer nor the
// entries have it, it is gone: either way it is forgotten. One that the computer lacks while
// its entry stays is not unplugged (the usual rules list it as deleted) but stays remembered:
// a folder put back at its name is the bare one where the disk is mounted.
std::vector<std::string> unplugged_folders(Store& store, const LocalMap& local, const EntryMap& entries);

// Whether `path` is one of `folders` or lies below one of them.
bool within_folders(const std::vector<std::string>& folders, std::string_view path);

}  // namespace orvella
