// Moving a local item to the user's Trash (freedesktop.org Trash through GIO), used by the sync
// engine when an item deleted on the disk is removed from the computer: the user can still get it back.
#pragma once

#include <filesystem>

namespace orvella {

// Moves the file or folder (a link itself, not its target) to the Trash of its file system.
// Returns whether it worked; the sync engine drops failures.
bool move_to_trash(const std::filesystem::path& path);

}  // namespace orvella
