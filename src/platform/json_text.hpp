// Reads JSON texts that come from outside the program (server replies, the update manifest,
// the page's calls) with one bound on their nesting, so that nothing that later walks a parsed
// value recursively (copying, writing, freeing) can run out of stack. The API client, the
// updater and both front ends parse through it; the strict records reader keeps the same bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvella {

// Arrays and objects nest at most this deep; the outermost one counts as the first level.
inline constexpr std::size_t kJsonMaxDepth = 256;

// The one JSON value that `text` holds (blanks around it allowed); none when the text is not
// JSON or nests deeper than kJsonMaxDepth.
std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace orvella
