/*
 * Checks that the platform folder lookups follow the environment: app_data_dir and trash_dir come
 * from XDG_DATA_HOME and HOME, home_dir from HOME, and temp_dir from TMPDIR. computer_name is
 * compared with the kernel's host name. Each loop pass sets or unsets its variables through
 * ScopedEnv.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace orvella {
namespace {

using test::ScopedEnv;
using Env = std::optional<std::string>;

// The application data folder and the Trash share the data folder.
TEST(AppDataDir, FollowsTheXdgRules) {
  // An unset variable is nullopt. An expected nullopt means no folder can be derived, as when HOME
  // is unset or empty and XDG_DATA_HOME gives nothing usable.
  struct Case {
    Env xdg_data_home, home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/ru.orvella.desktop"},
      {std::nullopt, "/home/u", "/home/u/.local/share/ru.orvella.desktop"},
      // a relative or empty XDG_DATA_HOME is ignored
      {"data", "/home/u", "/home/u/.local/share/ru.orvella.desktop"},
      {"", "/home/u", "/home/u/.local/share/ru.orvella.desktop"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(app_data_dir(), c.expected) << c.xdg_data_home.value_or("<unset>") << " " << c.home.value_or("<unset>");
    // The Trash sits beside the application folder: /data/ru.orvella.desktop gives /data/Trash,
    // and no application folder means no Trash.
    const auto trash = c.expected ? std::optional(c.expected->parent_path() / "Trash") : std::nullopt;
    EXPECT_EQ(trash_dir(), trash) << c.xdg_data_home.value_or("<unset>") << " " << c.home.value_or("<unset>");
  }
}

TEST(HomeAndTemp, ComeFromTheEnvironment) {
  {
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(home_dir(), std::filesystem::path("/home/u"));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(home_dir(), std::nullopt);
  }
  // An empty TMPDIR is treated like an unset one and falls back to /tmp.
  const std::pair<Env, std::filesystem::path> temps[] = {
      {"/var/tmp/x", "/var/tmp/x"}, {"", "/tmp"}, {std::nullopt, "/tmp"}};
  for (const auto& [tmpdir, expected] : temps) {
    ScopedEnv env("TMPDIR", tmpdir);
    EXPECT_EQ(temp_dir(), expected);
  }
}

TEST(ComputerName, IsTheKernelHostName) {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string expected;
  std::getline(in, expected);
  EXPECT_EQ(computer_name(), expected);
}

}  // namespace
}  // namespace orvella
