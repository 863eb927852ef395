// A real installation: a copy of a small program in a temporary folder checks the reference
// server, downloads its new version, puts it in its own place and restarts into it, or, when
// the new version cannot be started, puts itself back.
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

// A signed package that the system refuses to run: the old program is put back as it was and
// goes on, with the system's text as the failure.
TEST_F(InstallTest, APackageThatCannotBeStartedIsReplacedByTheOldProgramAgain) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "probe";
  fs::copy_file(ORVELLA_PROBE_OLD, program);
  const std::string old_version = read_file(program);
  const fs::perms old_perms = fs::status(program).permissions();
  publish("0.5.0", "no program, and no #! line either\n");

  const Ran ran = run_program({program.string(), manifest_url(), key.public_key()});
  EXPECT_EQ(ran.out, "not installed: cannot start " + program.string() + ": Exec format error\n");
  EXPECT_EQ(ran.code, 4);
  EXPECT_TRUE(read_file(program) == old_version);
  EXPECT_EQ(fs::status(program).permissions(), old_perms);
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvella::test
