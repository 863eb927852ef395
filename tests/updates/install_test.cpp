// A real installation: a copy of a small program in a temporary folder checks the reference
// server, downloads its new version, puts it in its own place and restarts into it.
#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace orvella::test {
namespace {

using InstallTest = UpdateServerTest;

TEST_F(InstallTest, TheProgramIsReplacedByItsNewVersionWhichThenRuns) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "probe";
  fs::copy_file(ORVELLA_PROBE_OLD, program);
  const std::string new_version = read_file(ORVELLA_PROBE_NEW);
  publish("0.3.0", new_version);  // a lower version is offered and installed too

  const Ran ran = run_program({program.string(), manifest_url(), key.public_key()});
  EXPECT_EQ(ran.out, "new version runs: " + manifest_url() + " " + key.public_key() + "\n");
  EXPECT_EQ(ran.code, 0);
  EXPECT_TRUE(read_file(program) == new_version);
  EXPECT_EQ(fs::status(program).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvella::test
