// Shared by the store tests: a fresh temporary folder per test, a store opened in it,
// and a plain second SQLite connection for looking at or tampering with the file.
#pragma once

#include "support/test_support.hpp"

#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace orvella::testing {

// A plain connection beside the store's own; closed when it goes away.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

  // The rows of a query as text, columns joined by "|" and rows by ";" (NULL as "∅").
  std::string rows(const std::string& sql) {
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) out += "|";
        const auto* text = sqlite3_column_text(stmt, i);
        out += text ? reinterpret_cast<const char*>(text) : "∅";
      }
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    reopen();
  }
  void TearDown() override { store_.reset(); }

  void reopen() {
    store_.reset();
    auto opened = open_store(db_path_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
  }

  Store& store() { return *store_; }
  RawDb raw() { return RawDb(db_path_); }

  orvella::test::TempFolder temp_;
  const std::filesystem::path dir_ = temp_.path();
  // A death test's child makes this fixture again and ends with exit(), which removes nothing:
  // its folder is made in this one, which goes with the test.
  const orvella::test::ScopedEnv children_temp_{"TMPDIR", dir_.string()};
  const std::filesystem::path db_path_ = dir_ / "state.db";
  std::unique_ptr<Store> store_;
};

}  // namespace orvella::testing
