// Every test of this binary runs with HOME and XDG_DATA_HOME in a fresh folder, set before GLib
// first reads them (it keeps them for the whole process), so nothing reaches the user's own Trash
// or settings. The folder is on a disk file system: GIO has no Trash on tmpfs.
#include <gtest/gtest.h>

#include <memory>

#include "support/test_support.hpp"

namespace orvella::test {
namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempFolder>(disk_base());
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / ".local" / "share").c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempFolder> home_;
};

[[maybe_unused]] const auto* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
}  // namespace orvella::test
