// What the backup offers to copy: the user's Documents, Desktop and Pictures folders, and the
// 1C:Enterprise file bases of 1C's own list of bases (~/.1C/1cestart/ibases.v8i). The reply
// of the command `backup_suggestions`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella {

struct FolderSuggestion {
  std::string title;
  std::string path;
  bool operator==(const FolderSuggestion&) const = default;
};

struct BaseSuggestion {
  std::string name;
  std::string path;
  std::optional<std::int64_t> size;  // of the base's file "1Cv8.1CD"; none when it cannot be read
  bool operator==(const BaseSuggestion&) const = default;
};

struct BackupSuggestions {
  std::vector<FolderSuggestion> folders;
  std::vector<BaseSuggestion> bases;
};

// The file bases of the text of an ibases.v8i list, in the list's order, each folder once;
// sizes are left unknown.
std::vector<BaseSuggestion> parse_base_list(std::string_view text);

// The known folders that exist, and the bases of the user's list with their sizes. Never
// fails: whatever cannot be found is left out.
BackupSuggestions backup_suggestions();

// The reply as JSON: {"folders": [{"title", "path"}], "bases": [{"name", "path", "size"}]}.
std::string backup_suggestions_json(const BackupSuggestions& suggestions);

}  // namespace orvella
