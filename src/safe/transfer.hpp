// Moving files between the computer and the Safe: `safe_upload` seals local files while it
// streams them into the disk's chunked upload; `safe_download` opens a Safe file while it
// arrives into a hidden part file beside the target, moved into place only once every chunk
// has been verified. The command dispatcher runs both as tasks; once past the guards, each is
// one of the Safe's transfers (safe_transfers.hpp) until it replies.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "safe/safe_state.hpp"

namespace orvella {

// The number of paths, once every file is in the Safe; the first failure ends the batch.
std::expected<std::uint64_t, std::string> safe_upload(Shared& shared, SafeState& safe, std::int64_t folder_id,
                                                      const std::vector<std::string>& paths);

// The saved file's full path, as found after the move: the folder as sent, or where the folder
// is now when it was moved meanwhile. `folder` must be absolute. The file lands under `name`,
// or, when something stands there, under "{stem} ({n}){extension}" for the first free n from
// 2; each download writes a part file of its own, write-locked until it has been moved or
// removed (taking over one left behind by a download that never ended, never one under way in
// this process or in another copy of the program), so downloads of one name into one folder at
// once land beside each other, each with its own contents. Every way out of the program
// removes the part files of the downloads under way.
std::expected<std::string, std::string> safe_download(Shared& shared, SafeState& safe, std::int64_t node_id,
                                                      const std::string& name, std::int64_t stored_size,
                                                      const std::string& folder);

}  // namespace orvella
