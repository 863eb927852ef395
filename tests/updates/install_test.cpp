// A real installation: a copy of a small program in a temporary folder checks the reference
// server, downloads its new version, puts it in its own place and restarts into it, or, when
// the new version cannot be started, puts itself back. Each runs in a folder that makes
// unnamed files and in one that refuses them, as NFS, CIFS, vfat and exFAT do (a preloaded
// library refuses them for the program).
#include <gtest/gtest.h>

#include <set>

#include "update_fixture.hpp"

namespace orvella::test {
namespace {

struct FolderKind {
  const char* name;
  bool unnamed_files;
};
constexpr FolderKind kFolderKinds[] = {{"with-unnamed-files", true}, {"without-unnamed-files", false}};

// The environment of the program in a folder of `kind`; a write that begins with `kill_at`
// kills it.
std::vector<std::string> probe_env(const FolderKind& kind, const std::string& kill_at = {}) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env = {
      std::string("LD_PRELOAD=") + ORVELLA_FS_SHIM,
      // The preloaded library comes before the sanitizer's runtime, which is then not first.
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
      "ORVELLA_SHIM_KILL_AT=" + kill_at};
  if (!kind.unnamed_files) env.emplace_back("ORVELLA_SHIM_NO_TMPFILE=1");
  return env;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class InstallTest : public UpdateServerTest {
 protected:
  // A folder of `kind` holding the old program "probe"; gives the program's path.
  fs::path old_program(const FolderKind& kind) {
    const fs::path bin = dir.path() / kind.name;
    fs::create_directories(bin);
    const fs::path program = bin / "probe";
    fs::copy_file(ORVELLA_PROBE_OLD, program);
    return program;
  }
  Ran run_probe(const fs::path& program, const FolderKind& kind, const std::string& kill_at = {}) {
    return run_program({program.string(), manifest_url(), key.public_key()}, probe_env(kind, kill_at));
  }
};

TEST_F(InstallTest, TheProgramIsReplacedByItsNewVersionWhichThenRuns) {
  const std::string new_version = read_file(ORVELLA_PROBE_NEW);
  publish("0.3.0", new_version);  // a lower version is offered and installed too
  for (const FolderKind& kind : kFolderKinds) {
    SCOPED_TRACE(kind.name);
    const fs::path program = old_program(kind);
    const Ran ran = run_probe(program, kind);
    EXPECT_EQ(ran.out, "new version runs: " + manifest_url() + " " + key.public_key() + "\n");
    EXPECT_EQ(ran.code, 0);
    EXPECT_TRUE(read_file(program) == new_version);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                     fs::perms::group_exec | fs::perms::others_read |
                                                     fs::perms::others_exec);
    // Nothing else is left beside it: a copy of the old program that had to be named is
    // removed when the new one starts.
    EXPECT_EQ(names_in(program.parent_path()), std::set<std::string>{"probe"});
  }
}

// A signed package that the system refuses to run: the old program is put back as it was and
// goes on, with the system's text as the failure.
TEST_F(InstallTest, APackageThatCannotBeStartedIsReplacedByTheOldProgramAgain) {
  publish("0.5.0", "no program, and no #! line either\n");
  for (const FolderKind& kind : kFolderKinds) {
    SCOPED_TRACE(kind.name);
    const fs::path program = old_program(kind);
    const std::string old_version = read_file(program);
    const fs::perms old_perms = fs::status(program).permissions();
    const Ran ran = run_probe(program, kind);
    EXPECT_EQ(ran.out, "not installed: cannot start " + program.string() + ": Exec format error\n");
    EXPECT_EQ(ran.code, 4);
    EXPECT_TRUE(read_file(program) == old_version);
    EXPECT_EQ(fs::status(program).permissions(), old_perms);
    EXPECT_EQ(names_in(program.parent_path()), std::set<std::string>{"probe"});
  }
}

// Killed while it writes the new program file, the program stays as it was; in a folder with
// unnamed files nothing of the install has a name, and in any folder the next start removes
// what the install left (and nothing that is not its own).
TEST_F(InstallTest, AnInstallKilledWhileWritingLeavesNothingOnceTheProgramStartsAgain) {
  const std::string marker = "killed while written";
  const std::set<std::string> others = {"probe", "probe.update-abc123", ".other.update-abc123", ".probe.update-notes"};
  for (const FolderKind& kind : kFolderKinds) {
    SCOPED_TRACE(kind.name);
    const fs::path program = old_program(kind);
    const std::string old_version = read_file(program);
    for (const std::string& name : others) {
      if (name != "probe") write_file(program.parent_path() / name, "not the updater's");
    }
    publish("0.5.0", marker + ", the new program");
    const Ran killed = run_probe(program, kind, marker);
    EXPECT_EQ(killed.code, -1) << killed.out;
    EXPECT_TRUE(read_file(program) == old_version);
    const std::set<std::string> after_kill = names_in(program.parent_path());
    if (kind.unnamed_files) {
      EXPECT_EQ(after_kill, others);
    } else {
      EXPECT_EQ(after_kill.size(), others.size() + 2);  // the kept copy and the new file, named
    }

    publish("0.4.1", "the running version");  // nothing to install: the program only starts
    const Ran next = run_probe(program, kind);
    EXPECT_EQ(next.out, "not downloaded: \n");
    EXPECT_EQ(next.code, 3);
    EXPECT_EQ(names_in(program.parent_path()), others);
  }
}

}  // namespace
}  // namespace orvella::test
