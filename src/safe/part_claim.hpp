// A process-wide claim on a download's part-file path. Downloads of items of one name into one
// folder would write through the same part file; while one claim holds the path, the next
// waits, so such downloads run one after the other and each sees the one before in place.
#pragma once

#include <filesystem>
#include <string>

namespace orvella {

class PartClaim {
 public:
  // Waits until no other claim holds `part`, then holds it until destroyed. Paths are compared
  // made absolute and lexically normalised: "dir/.a" and "./dir//.a" are one path.
  explicit PartClaim(const std::filesystem::path& part);
  ~PartClaim();
  PartClaim(const PartClaim&) = delete;
  PartClaim& operator=(const PartClaim&) = delete;

 private:
  std::string path_;
};

}  // namespace orvella
