// A Shared over real state.db and company.db files in a fresh temporary folder, with a
// desktop that records the events it is sent.
#pragma once

#include "engine/shared.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace orvella::test {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_store(dir_ / "state.db");
    auto company = open_store(dir_ / "company.db");
    ASSERT_TRUE(store && company);
    shared_ = std::make_shared<Shared>(desktop_, std::move(*store), std::move(*company), std::optional<Api>{}, Status{});
  }
  void TearDown() override {
    shared_.reset();
  }

  Shared& shared() { return *shared_; }

  RecordingDesktop desktop_;
  TempFolder temp_;
  const std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvella::test
