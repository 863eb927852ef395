// Transient files: at the end of the program the listed ones are removed, but only where
// their names still hold them; no new one is listed after that until allowed again.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "platform/file_lock.hpp"
#include "platform/transient_file.hpp"
#include "support/test_support.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

TEST(TransientFiles, TheEndRemovesTheListedFilesStillAtTheirNames) {
  TempFolder dir;
  auto folder = TreeFolder::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  const auto make = [&](const std::string& name) {
    auto fd = folder->create_new(name);
    EXPECT_TRUE(fd.has_value()) << name;
    EXPECT_EQ(take_write_lock(fd->get()), WriteLock::Taken) << name;
    return std::move(*fd);
  };
  const UniqueFd kept_open = make("part");
  const UniqueFd replaced_open = make("replaced");
  const TransientFile listed = TransientFile::hold(*folder, "part", kept_open.get()).value();
  const TransientFile moved = TransientFile::hold(*folder, "replaced", replaced_open.get()).value();
  // A file of another's now stands at the second name.
  std::ofstream(dir.path() / "other") << "someone else's";
  fs::rename(dir.path() / "other", dir.path() / "replaced");
  std::ofstream(dir.path() / "unlisted") << "x";

  remove_transient_files();
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"replaced", "unlisted"}));
  const UniqueFd late = make("late");
  const auto refused = TransientFile::hold(*folder, "late", late.get());
  EXPECT_EQ(refused ? std::error_code() : refused.error(), std::errc::operation_canceled);

  allow_transient_files();
  EXPECT_TRUE(TransientFile::hold(*folder, "late", late.get()).has_value());
}

// The lock lasts as long as the object, not as the descriptor it was taken on.
TEST(TransientFiles, TheLockLastsAsLongAsTheHold) {
  TempFolder dir;
  auto folder = TreeFolder::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  std::optional<TransientFile> held;
  {
    UniqueFd fd = folder->create_new("part").value();
    ASSERT_EQ(take_write_lock(fd.get()), WriteLock::Taken);
    held.emplace(TransientFile::hold(*folder, "part", fd.get()).value());
  }
  const UniqueFd other = folder->open_write("part").value();
  EXPECT_EQ(take_write_lock(other.get()), WriteLock::Held);
  held.reset();
  EXPECT_EQ(take_write_lock(other.get()), WriteLock::Taken);
}

}  // namespace
}  // namespace orvella::test
