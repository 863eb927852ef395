/*
 * Collects what the backup can offer: the known user folders that exist as directories, and the
 * file bases listed in 1C's ibases.v8i with their base file sizes. parse_base_list reads that list
 * line by line. A "[...]" header names the bases that follow it, and the file= part of a
 * "Connect=" line gives a base's folder. backup_suggestions runs the parse and then fills each
 * size with stat. backup_suggestions_json writes the result with its keys in insertion order.
 */
#include "backup/suggestions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "backup/backup_texts.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"
#include "platform/user_dirs.hpp"

namespace orvella {

namespace {

namespace fs = std::filesystem;
namespace texts = backup_texts;

// Removed from the start of every line, repeated marks included.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kConnect = "Connect=";
constexpr std::string_view kBaseFile = "1Cv8.1CD";

// ASCII-only folding: the bytes of multi-byte UTF-8 characters never change, so only Latin letters
// compare without case.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The base's folder named by the value of a "Connect=" line, or empty for a server base.
std::string file_base_path(std::string_view value) {
  constexpr std::string_view kFile = "file=";
  // Only the value is lowered, so kFile must stay lower-case. Example: `File="C:\Bases\Trade\";`
  // matches, the quoted branch takes `C:\Bases\Trade\`, and the loop below leaves
  // `C:\Bases\Trade`.
  const auto match = std::ranges::search(value, kFile, [](char x, char y) { return ascii_lower(x) == y; });
  if (match.empty()) return {};
  std::string_view rest = value.substr(static_cast<std::size_t>(match.end() - value.begin()));
  std::string_view path;
  if (rest.starts_with('\'') || rest.starts_with('"')) {
    const char quote = rest.front();
    rest.remove_prefix(1);
    // Without a closing quote, find gives npos and the whole rest is taken.
    path = rest.substr(0, rest.find(quote));
  } else {
    path = rest.substr(0, rest.find(';'));
  }
  std::string trimmed = trim_unicode(path);
  while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  return trimmed;
}

std::optional<std::int64_t> base_size(const std::string& folder) {
  struct stat st {};
  // A missing file or any stat failure leaves the size unknown rather than failing.
  if (::stat((fs::path(folder) / kBaseFile).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

std::vector<BaseSuggestion> parse_base_list(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  std::vector<BaseSuggestion> bases;
  std::string current;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    // A last line with no newline consumes the rest, so it is still read.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (piece.ends_with('\r')) piece.remove_suffix(1);

    const std::string trimmed = trim_unicode(piece);
    std::string_view line = trimmed;
    while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());

    // "[]" is a header with an empty name, which later falls back to the default name.
    if (line.starts_with('[') && line.size() > 1 && line.ends_with(']')) {
      current = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    if (!line.starts_with(kConnect)) continue;
    std::string path = file_base_path(line.substr(kConnect.size()));
    if (path.empty()) continue;
    // The first base listed for a folder wins; later ones, and their names, are dropped.
    if (std::ranges::any_of(bases, [&](const BaseSuggestion& b) { return same_ignoring_ascii_case(b.path, path); })) {
      continue;
    }
    // The name carries over to every Connect line until the next header.
    bases.push_back({current.empty() ? std::string(texts::kDefaultBaseName) : current, std::move(path), std::nullopt});
  }
  return bases;
}

BackupSuggestions backup_suggestions() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kKnown{{
      {"DOCUMENTS", texts::kDocuments},
      {"DESKTOP", texts::kDesktop},
      {"PICTURES", texts::kPictures},
  }};
  BackupSuggestions out;
  for (const auto& [key, title] : kKnown) {
    const auto folder = user_dir(key);
    std::error_code error;
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    if (folder && fs::is_directory(*folder, error)) {
      out.folders.push_back({std::string(title), lossy_utf8(folder->native())});
    }
  }
  if (const auto home = home_dir()) {
    std::ifstream list(*home / ".1C" / "1cestart" / "ibases.v8i", std::ios::binary);
    if (list) {
      // Binary mode keeps the "\r" bytes, which parse_base_list strips itself.
      const std::string text{std::istreambuf_iterator<char>(list), {}};
      out.bases = parse_base_list(text);
      for (BaseSuggestion& base : out.bases) base.size = base_size(base.path);
    }
  }
  return out;
}

std::string backup_suggestions_json(const BackupSuggestions& suggestions) {
  using nlohmann::ordered_json;
  ordered_json folders = ordered_json::array();
  for (const FolderSuggestion& f : suggestions.folders) {
    ordered_json item;
    item["title"] = f.title;
    item["path"] = f.path;
    folders.push_back(std::move(item));
  }
  ordered_json bases = ordered_json::array();
  for (const BaseSuggestion& b : suggestions.bases) {
    ordered_json item;
    item["name"] = b.name;
    item["path"] = b.path;
    // An unknown size is written as null.
    item["size"] = b.size ? ordered_json(*b.size) : ordered_json(nullptr);
    bases.push_back(std::move(item));
  }
  ordered_json reply;
  reply["folders"] = std::move(folders);
  reply["bases"] = std::move(bases);
  // Compact output with non-ASCII kept; invalid UTF-8 is replaced rather than making dump throw.
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace orvella
