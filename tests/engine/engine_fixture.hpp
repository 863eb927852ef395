// A Shared over real state.db and company.db files in a fresh temporary folder, with a
// desktop that records the events it is sent.
#pragma once

#include "engine/shared.hpp"
#include "support/recording_desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace orvella::test {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvella-engine-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto store = open_store(dir_ / "state.db");
    auto company = open_store(dir_ / "company.db");
    ASSERT_TRUE(store && company);
    shared_ = std::make_shared<Shared>(desktop_, std::move(*store), std::move(*company), std::nullopt, Status{});
  }
  void TearDown() override {
    shared_.reset();
    std::filesystem::remove_all(dir_);
  }

  Shared& shared() { return *shared_; }

  RecordingDesktop desktop_;
  std::filesystem::path dir_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvella::test
