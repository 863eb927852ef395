// How the program ends, or becomes its new version after an update: every open store's batch
// of single writes is committed first and nothing is written after, so that what the workers
// recorded last (backup file records above all) is not lost; then the transient files of the
// work under way (the Safe downloads' part files, which hold decrypted bytes, and the part
// files that downloads onto disks mounted inside the sync folder write beside their targets)
// are removed, waiting no longer than a bound for folders that do not answer.
// Both desktops' exit and restart call it.
#pragma once

#include <csignal>
#include <string>

namespace orvella {

// The signals that end the program as its quit does, through end_program: a kill, Ctrl+C, the
// terminal or the session it runs in going away.
inline constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Ends the process with `code` once the stores are committed (with 1 when a failed store
// operation is stopping the program meanwhile).
[[noreturn]] void end_program(int code);

// Replaces the process with a new run of the program file once the stores are committed.
// Returns only when that failed, with the text of the failure; the stores are written again
// then.
std::string start_new_version();

}  // namespace orvella
