// Moving a local item to the user's Trash (freedesktop.org Trash through GIO), used by the sync
// engine when an item deleted on the disk is removed from the computer: the user can still get it back.
#pragma once

#include <filesystem>

namespace orvella {

// Moves the file or folder at the absolute `path` (a link itself, not its target) to the user's
// Trash through GIO: the home Trash, or the Trash at the top of another file system. Where
// GIO's Trash lies on another mount than the item (the item is in a bind mount of that file
// system), which no move reaches, or where GIO refuses the Trash of a file system other than
// the home's (tmpfs, a btrfs subvolume), the item goes to the user's Trash at the top of its own
// volume instead. Returns whether it worked; an item that no Trash takes stays where it is.
bool move_to_trash(const std::filesystem::path& path);

}  // namespace orvella
