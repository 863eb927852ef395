// Names at which a Safe download writes its part file, beside names that only look like one:
// as files the first stay where they are, never synced nor backed up, while the others travel;
// as folders every one of them travels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella::test {

struct PartNameCase {
  std::string name;
  // For a part file's name, the download's name and number from which the Safe makes it;
  // none for a name the Safe never gives a part file.
  std::optional<std::string> download;
  std::uint64_t n = 1;
};

// The longest name the Safe takes, and one byte more.
inline const std::string kLongest(160, 'a');
inline const std::string kTooLong(161, 'a');

inline const std::vector<PartNameCase> kPartNames = {
    {".отчёт.pdf.orvella-part", "отчёт.pdf"},
    {".отчёт.pdf (2).orvella-part", "отчёт.pdf", 2},
    {"..bashrc.orvella-part", ".bashrc"},
    {".....orvella-part", "..."},
    {". x .orvella-part", " x "},
    {". (2).orvella-part", " (2)"},  // not " " numbered, which no download is called
    {"." + kLongest + ".orvella-part", kLongest},
    {"." + kLongest + " (2).orvella-part", kLongest, 2},
    {"." + kLongest + " (18446744073709551615).orvella-part", kLongest, 18446744073709551615u},
    // No download has an empty or blank name, nor "." or "..", nor one of more than 160 bytes.
    {".orvella-part", std::nullopt},
    {"..orvella-part", std::nullopt},
    {"...orvella-part", std::nullopt},
    {"....orvella-part", std::nullopt},
    {". .orvella-part", std::nullopt},
    {".\t.orvella-part", std::nullopt},
    {". \t .orvella-part", std::nullopt},
    {"." + kTooLong + ".orvella-part", std::nullopt},
    {"." + kTooLong + " (2).orvella-part", std::nullopt},
    // Numbers the Safe never writes after a name too long to be a download's own.
    {"." + kLongest + " (1).orvella-part", std::nullopt},
    {"." + kLongest + " (02).orvella-part", std::nullopt},
    {"." + kLongest + " (+2).orvella-part", std::nullopt},
    {"." + kLongest + " ().orvella-part", std::nullopt},
    {"." + kLongest + " (18446744073709551616).orvella-part", std::nullopt},
    // Without the leading dot, in other letter case, or with the ending elsewhere.
    {"отчёт.pdf.orvella-part", std::nullopt},
    {".отчёт.pdf.ORVELLA-PART", std::nullopt},
    {".a.orvella-part.txt", std::nullopt},
};

}  // namespace orvella::test
