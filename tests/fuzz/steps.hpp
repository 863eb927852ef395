// The steps of a randomized sync sequence: what the user does on the computer, what another
// device does on the disk, what the program is told (passes, pause, restore, deletion on the
// disk) and the faults a pass meets. A sequence is generated from its seed alone, and every
// step has a one-line text form that reads back into the same step, so a shrunk sequence can
// be printed, kept as a regression case and replayed exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella::fuzz {

enum class Op {
  // The computer.
  LocalWrite,      // a: path, n: size; creates or rewrites the file
  LocalSameSize,   // a: path; rewrites the file with as many bytes, same second
  LocalMkdir,      // a: path
  LocalMove,       // a -> b; file or folder; nothing when b exists
  LocalDelete,     // a: file or folder
  LocalSwap,       // a <-> b, two files
  LocalDirToFile,  // a: a folder replaced by a file of size n
  LocalBulk,       // n files under "Bulk" written or rewritten at once
  // The disk, as another device.
  DiskWrite,       // a: path, n: size; a new file or a new version
  DiskMkdir,       // a: path
  DiskMove,        // a -> b
  DiskDelete,      // a: with its subtree
  DiskSwap,        // a <-> b
  DiskDirToFile,   // a: a folder replaced by a file of size n
  BothWrite,       // a: path, n: size; the computer and the disk write different contents
  // The program.
  Pass,            // one sync cycle (skipped while paused, as the worker does)
  FaultyPass,      // one cycle meeting a fault: a: kind, b: path prefix, n: times
  Pause,           // as a process: n ms into a cycle
  Resume,
  AllowMassChange,
  Restore,         // n: which pending item
  DeleteRemote,    // n: which pending item; the confirmation is answered in full
  ServerDown,      // the server stops, a cycle fails, the server starts again
  Restart,         // the program ends and starts again on the same folder and databases; as a
                   // process it is killed with SIGKILL n ms into a cycle
  Settle,          // faults off, passes until both sides agree, then the checks
};

struct Step {
  Op op = Op::Pass;
  std::string a{};
  std::string b{};
  std::int64_t n = 0;
  bool operator==(const Step&) const = default;
};

// Fault kinds of a FaultyPass.
inline constexpr const char* kFault500 = "500";
inline constexpr const char* kFault503 = "503";
inline constexpr const char* kFaultClose = "close";
inline constexpr const char* kFaultHang = "hang";
inline constexpr const char* kFaultCut = "cut";

std::string to_text(const Step& step);
std::optional<Step> parse_step(const std::string& line);

// The sequence log: one step per line.
std::string to_text(const std::vector<Step>& steps);
std::vector<Step> parse_steps(const std::string& text);

// The sequence of a seed: 15 to 45 steps ending with a Settle. For the program as a process
// (`process`): 8 to 16 steps of the computer, the disk, passes, faults, pauses and kills, then a
// Settle.
std::vector<Step> generate(std::uint64_t seed, bool process = false);

// The contents the step at `index` of a sequence writes: `size` bytes that begin with a tag no
// other step of the sequence writes; `variant` tells apart two contents of one step.
std::string contents_of(std::size_t index, std::int64_t size, int variant = 0);

}  // namespace orvella::fuzz
