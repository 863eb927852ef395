// The commands with which the page steers synchronisation: the current status, the sync
// folder, pause, a pass now, the mass-change release and the restore of items deleted on the
// computer. They change `Shared` and the stores and wake the sync worker for the real work.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shared.hpp"

namespace orvella {

// A copy of `Status` carrying the pending list as the stores hold it now, as JSON. The shared
// record itself is not changed.
Status current_state(Shared& shared);

// HOME (or "." when HOME is not set) joined with "Orvella"; nothing is created.
std::string default_folder();

// Creates the folder, stores its canonical path as the sync folder (forgetting the sync state
// when it is another folder), resumes and wakes the worker. A folder that is, holds or lies
// inside the program's data folder or the user's Trash, told by identity once made, is refused
// with nothing stored and the folders this call made removed.
std::expected<void, std::string> set_folder(Shared& shared, const std::string& folder);

void pause(Shared& shared, bool paused);
void sync_now(Shared& shared);
void allow_mass_change(Shared& shared);

// Marks each path and everything below it to be brought back from the disk.
void restore(Shared& shared, const std::vector<std::string>& paths);

}  // namespace orvella
