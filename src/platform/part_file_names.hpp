// The two forms of the part files that downloads write in the user's own folders, in one place
// for the code that makes them (the Safe's download, a sync download beside its target) and the
// code that recognises them (the scan and backup's ignore rule, the records a start clears).
#pragma once

#include <string_view>

namespace orvella {

// A Safe download's part file: ".{name}.orvella-part" (or ".{name} ({n}).orvella-part").
inline constexpr std::string_view kSafePartSuffix = ".orvella-part";

// A sync download's part file beside its target: ".orvella-{node}-{version}[-{n}].part.tmp".
inline constexpr std::string_view kBesidePartPrefix = ".orvella-";
inline constexpr std::string_view kBesidePartSuffix = ".part.tmp";

}  // namespace orvella
