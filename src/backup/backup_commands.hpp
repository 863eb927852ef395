// The bodies of the backup commands that change sources: adding a folder or a 1C base,
// removing one, running now, changing the schedule and releasing the mass-change hold. The
// dispatcher takes their arguments; a failure is the Russian text the call is rejected with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/backup.hpp"

namespace orvella {

// Checks the kind and the folder (exists, is a folder, not a whole drive, not inside the sync
// folder, overlapping no source), names it uniquely and adds it to run at once.
std::expected<void, std::string> backup_add(Backup& backup, std::string_view path, std::string_view kind,
                                            const std::optional<std::string>& name);

// Forgets the source and its list of copied files; its copy stays on the disk.
void backup_remove(Backup& backup, std::int64_t id);

// Sets the schedule: 1, 4 or 24 hours, anything else is rejected.
std::expected<void, std::string> backup_every(Backup& backup, std::int64_t id, std::int64_t hours);

// Lets one run of the source pass the mass-change hold and asks for it.
void backup_allow(Backup& backup, std::int64_t id);

}  // namespace orvella
