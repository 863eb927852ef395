// Names at which a Safe download writes its part file, beside names that only look like one:
// as files the first stay where they are, never synced nor backed up, while the others travel;
// as folders every one of them travels.
#pragma once

#include <cstdint>

namespace orvella::test {

struct PartNameCase {
  const char* name;
  // For a part file's name, the download's name and number from which the Safe makes it;
  // null for a name the Safe never gives a part file.
  const char* download;
  std::uint64_t n = 1;
};

inline constexpr PartNameCase kPartNames[] = {
    {".отчёт.pdf.orvella-part", "отчёт.pdf"},
    {".отчёт.pdf (2).orvella-part", "отчёт.pdf", 2},
    {"..bashrc.orvella-part", ".bashrc"},
    {".....orvella-part", "..."},
    // No download has an empty name, nor "." or "..".
    {".orvella-part", nullptr},
    {"..orvella-part", nullptr},
    {"...orvella-part", nullptr},
    {"....orvella-part", nullptr},
    // Without the leading dot, in other letter case, or with the ending elsewhere.
    {"отчёт.pdf.orvella-part", nullptr},
    {".отчёт.pdf.ORVELLA-PART", nullptr},
    {".a.orvella-part.txt", nullptr},
};

}  // namespace orvella::test
