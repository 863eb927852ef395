// The updater facility: reads the update manifest, downloads a release's package into memory
// and checks its minisign signature, puts the package in place of the running program file
// and starts the program again. Its failures are English texts, except the Russian ones of an
// oversized manifest or package. The update thread and the install command use it; the front
// ends use restart_program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/staged_file.hpp"

namespace orvella {

// Where the updates come from: the manifest's whole address and the Base64 text of the
// minisign public-key file that every package must be signed with.
struct UpdaterSettings {
  std::string manifest_url;
  std::string public_key;
};

// A semantic version: major.minor.patch, an optional pre-release after "-" and optional build
// metadata after "+".
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

// Reads a semantic version strictly (no leading zeros in numbers, no empty identifiers).
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The release that a manifest offers for this computer ("linux-x86_64").
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package's address
  std::string signature;  // Base64 text of the package's minisign signature file
};

// Given the running and the offered version, whether the offered one is to be installed.
using VersionCompare = std::function<bool(const SemVer& current, const SemVer& offered)>;

// Update addresses must be https, or plain http on 127.0.0.1 (a test server on this computer).
std::expected<void, std::string> check_update_url(std::string_view url);

// Bounds of one check: a manifest or a package that announces or sends more than its size
// fails, and the check with its download fails like a broken connection once `check_time` has
// passed. Tests make them small.
struct UpdateLimits {
  std::size_t manifest_mib = 4;
  std::size_t package_mib = 256;
  std::chrono::milliseconds check_time = std::chrono::minutes(10);
};

// When the running check (with its download) has to end.
using CheckDeadline = std::chrono::steady_clock::time_point;

// The program file that an install replaced, kept in its folder until the new program has been
// started (unnamed where the file system allows it, else under a hidden name that the next
// start removes): put_back puts it in its place again; dropping it lets it go, and so does
// starting the new program, which closes it.
class ReplacedProgram {
 public:
  ReplacedProgram(StagedFile copy, std::filesystem::path target) : copy_(std::move(copy)), target_(std::move(target)) {}

  // Puts the kept file back in place of the new one; the failure is an English text.
  std::expected<void, std::string> put_back();

 private:
  StagedFile copy_;
  std::filesystem::path target_;
};

class Updater {
 public:
  // Names the running program's file now (see program_path) and removes what an earlier
  // install left beside it: the files of a run killed while installing, and the copy of the
  // previous program that a folder without unnamed files kept under a name.
  Updater(UpdaterSettings settings, std::string current_version, UpdateLimits limits = {});

  // The deadline of a check that starts now.
  CheckDeadline check_deadline() const { return std::chrono::steady_clock::now() + limits_.check_time; }
  // Fetches the manifest. None when `offer` declines its version, else the release.
  std::expected<std::optional<Release>, std::string> check(const VersionCompare& offer, CheckDeadline deadline) const;
  // The package's bytes, fetched with "Accept: application/octet-stream" and verified.
  std::expected<std::string, std::string> download(const Release& release, CheckDeadline deadline) const;
  // Verifies the bytes again and puts them in place of the running program file: a copy of
  // the old file is kept first, then a new file is written beside it (unnamed until it is
  // complete where the file system allows it; mode 0755, synced to disk) and renamed over
  // it. On any failure the old program stays as it was.
  std::expected<ReplacedProgram, std::string> install(const Release& release, std::string_view bytes) const;

 private:
  UpdaterSettings settings_;
  std::string current_;
  UpdateLimits limits_;
};

// The running program's file, as it was named when first asked: once an install has renamed
// a new file over it, the process's own link names a deleted file.
const std::filesystem::path& program_path();

// Replaces this process with a new run of program_path() with the same arguments. Returns
// only when that failed, with the system's text.
std::string restart_program();

}  // namespace orvella
