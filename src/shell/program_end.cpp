#include "shell/program_end.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/transient_file.hpp"
#include "platform/updater.hpp"
#include "store/store.hpp"

namespace orvella {

void end_program(int code) {
  const FinalCommit committed;
  remove_transient_files();
  std::fflush(nullptr);
  // The worker threads never end on their own; with the stores committed and held, nothing
  // they hold needs closing.
  std::_Exit(committed.complete() ? code : 1);
}

std::string start_new_version() {
  const FinalCommit committed;
  if (!committed.complete()) return "the program is stopping on a failed state database operation";
  remove_transient_files();
  std::string failed = restart_program();
  allow_transient_files();
  return failed;
}

}  // namespace orvella
