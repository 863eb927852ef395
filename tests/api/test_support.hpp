// Shared bits of the API tests: short time limits and file helpers.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api/http_client.hpp"
#include "support/test_support.hpp"

namespace orvella::test {

inline constexpr HttpLimits kShortLimits{std::chrono::milliseconds(800), std::chrono::milliseconds(500)};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace orvella::test
