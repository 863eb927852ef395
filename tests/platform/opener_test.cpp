#include "platform/opener.hpp"

#include <gtest/gtest.h>

// Only failures are tried here: a success would start a real file manager or browser.
namespace orvella {
namespace {

TEST(Opener, RefusesAddressesThatAreNotWebAddresses) {
  for (const std::string address : {"file:///etc/passwd", "javascript:alert(1)", "/tmp", "", "ftp://example.org/"}) {
    const auto opened = open_web_address(address);
    ASSERT_FALSE(opened.has_value()) << address;
    EXPECT_EQ(opened.error(), "Адрес не поддерживается: " + address);
  }
}

TEST(Opener, AMissingFolderFailsWithGlibText) {
  const auto opened = open_folder("/nonexistent-orvella-folder/inner");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace orvella
