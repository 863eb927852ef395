// The user's folders from the XDG user-dirs list, read afresh each time.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/user_dirs.hpp"
#include "support/test_support.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, ReadFromTheListWithTheDesktopFallback) {
  TempFolder home;
  const ScopedEnv home_env("HOME", home.path().string());
  const ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  // With no list file present, a named folder gives nullopt, while DESKTOP falls back to
  // HOME/Desktop.
  EXPECT_EQ(user_dir("DOCUMENTS"), std::nullopt);
  EXPECT_EQ(user_dir("DESKTOP"), home.path() / "Desktop");

  fs::create_directories(home.path() / "cfg");
  // The lines cover a comment, surrounding spaces, a $HOME prefix with a trailing slash, a
  // relative value, bare $HOME, and $HOME joined to more letters.
  std::ofstream(home.path() / "cfg" / "user-dirs.dirs") << "# comment\n"
                                                          "XDG_DOCUMENTS_DIR=\"$HOME/Документы/\"\n"
                                                          "  XDG_PICTURES_DIR = \"/srv/pictures\"\n"
                                                          "XDG_DESKTOP_DIR=\"relative\"\n"
                                                          "XDG_MUSIC_DIR=\"$HOME\"\n"
                                                          "XDG_VIDEOS_DIR=\"$HOMEvideos\"\n";
  EXPECT_EQ(user_dir("DOCUMENTS"), home.path() / "Документы");
  EXPECT_EQ(user_dir("PICTURES"), fs::path("/srv/pictures"));
  EXPECT_EQ(user_dir("DESKTOP"), home.path() / "Desktop");  // a relative value is not taken
  EXPECT_EQ(user_dir("MUSIC"), home.path());
  // $HOME joined directly to more letters yields no folder.
  EXPECT_EQ(user_dir("VIDEOS"), std::nullopt);

  const ScopedEnv no_home("HOME", std::nullopt);
  // With HOME unset, an entry built on $HOME yields nothing.
  EXPECT_EQ(user_dir("DOCUMENTS"), std::nullopt);
}

}  // namespace
}  // namespace orvella::test
