/*
 * Checks for program updates, downloads and verifies a package, installs it over the running
 * program file, and restarts the program. Updater::check fetches the JSON manifest through fetch,
 * which bounds every GET by size and by a CheckDeadline, and turns the kPlatform entry into a
 * Release. download fetches the package the same way and verifies its minisign signature. install
 * verifies again, keeps a staged copy of the current file, writes the new bytes to a second staged
 * file and places that over program_path(). The returned ReplacedProgram can put the kept copy
 * back. program_path must first be called before any install renames the file; the Updater
 * constructor does this.
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/json_text.hpp"
#include "platform/minisign.hpp"
#include "platform/reply_body.hpp"
#include "platform/staged_file.hpp"
#include "platform/unique_fd.hpp"

namespace orvella {

namespace {

namespace fs = std::filesystem;

// The key of this build's entry inside the manifest's "platforms" object.
constexpr std::string_view kPlatform = "linux-x86_64";
constexpr const char* kUserAgent = "Orvella updater";
constexpr long kConnectSecs = 15;
// A transfer slower than one byte per second for a minute has stalled.
constexpr long kStallSecs = 60;
constexpr long kMaxRedirects = 10;
// One MiB in bytes; the limits are given in MiB and multiplied by this.
constexpr std::size_t kMib = std::size_t{1} << 20;

// The failures of a manifest or a package past its size, shown to the user after the update
// sentence: "{what} больше {limit} МиБ".
constexpr std::string_view kManifestTooLarge = "файл описания обновления больше ";
constexpr std::string_view kPackageTooLarge = "пакет обновления больше ";
constexpr std::string_view kMibUnit = " МиБ";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The system's text for an errno value, used in the file and process failures.
std::string system_text(int error) { return std::system_category().message(error); }

// ---- semantic versions ----

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Rejects empty text, any non-digit and a leading zero ("0" passes, "07" fails). from_chars
// reports out of range past 2^64-1, so such numbers fail too.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; in a pre-release, numeric ones carry
// no leading zeros.
bool valid_identifiers(std::string_view text, bool pre_release) {
  // Checks one identifier at a time: "rc.1" checks "rc" and then "1". An empty text, or a leading,
  // trailing or doubled dot, gives an empty identifier and fails.
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return false;
    // Only pre-release numbers are barred from leading zeros: "01" fails after "-" but passes
    // after "+".
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// ---- addresses and transfers ----

struct EasyFree {
  // These deleters let unique_ptr free libcurl's easy handles, header lists, parsed URLs and the
  // texts that curl_url_get allocates.
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

// Copies one part of a parsed URL out of curl's allocation before that allocation is freed. Gives
// none when curl cannot supply the part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlText> owned(raw);
  return std::string(raw);
}

// What one GET may bring: at most `limit` bytes, before `deadline`.
struct FetchBounds {
  std::size_t limit_mib;
  std::string_view too_large;  // the failure's text before the limit
  CheckDeadline deadline;
};

// A reply body that stops the transfer rather than grow past its limit.
struct BoundedBody {
  ReplyBody body;
  // The write callback needs this handle to ask libcurl for the announced length.
  CURL* easy = nullptr;
  // Set when the body refuses data, so fetch reports the size failure and not curl's generic write
  // error.
  bool too_large = false;
};

// libcurl's write callback, called for each chunk of size*count bytes. Returning any count other
// than n makes libcurl stop the transfer with a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  auto* bounded = static_cast<BoundedBody*>(out);
  const std::size_t n = size * count;
  curl_off_t length = -1;
  std::optional<std::size_t> announced;
  // libcurl gives -1 while the reply announces no length; in that case no announced size is passed
  // on.
  if (curl_easy_getinfo(bounded->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    announced = static_cast<std::size_t>(length);
  }
  if (!bounded->body.append(std::string_view(data, n), announced)) {
    bounded->too_large = true;
    return 0;  // fails the transfer
  }
  return n;
}

// GET `url` with the given Accept header; the whole body of a 2xx reply.
std::expected<std::string, std::string> fetch(const std::string& url, const char* accept, const FetchBounds& bounds) {
  // This checks only the first address. Later hops are held to https by the redirect protocols set
  // below.
  if (auto allowed = check_update_url(url); !allowed) return std::unexpected(allowed.error());
  // A function-local static, so libcurl's global setup runs once, on the first fetch, and every
  // later call reuses its result.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  const std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, accept));
  if (!easy || !headers) return fail("the HTTP client could not be created");
  const std::size_t limit = bounds.limit_mib * kMib;
  BoundedBody body{.body = ReplyBody(limit), .easy = easy.get(), .too_large = false};
  // What is left of the check's time; once none is, the transfer times out at once.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(bounds.deadline - std::chrono::steady_clock::now());
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSecs);
  // Together with the next line: a transfer that stays below 1 byte per second for kStallSecs is
  // abandoned.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSecs);
  // The remaining time, at least 1 ms. libcurl reads a timeout of 0 as "no timeout", so a deadline
  // that has already passed must still give a positive value and fail at once.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  // A reply that announces more than the limit fails before its body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK) {
    // Either libcurl saw an announced size above the limit, or the callback refused a chunk. Both
    // produce the same text: for a limit of 4, the manifest text, then "4", then the unit.
    if (code == CURLE_FILESIZE_EXCEEDED || body.too_large) {
      return fail(std::string(bounds.too_large) + std::to_string(bounds.limit_mib) + std::string(kMibUnit));
    }
    return fail("request to " + url + " failed: " + (error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Only a final 2xx status counts. The body of, say, a 404 reply is downloaded but dropped.
  if (status < 200 || status > 299) return fail("request to " + url + " answered with status " + std::to_string(status));
  return std::move(body.body).take();
}

// A required string field. A missing key and a non-string value both fail, naming the key.
std::expected<std::string, std::string> text_field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return fail(std::string("the update manifest has no text \"") + key + "\"");
  }
  return it->get<std::string>();
}

// An optional string field. A value of any other type is treated as absent.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---- writing the program file ----

// The names beside the program `target` of the files that an install stages there, by their
// role ("update": the new program file; "previous": the kept old one).
std::string staged_stem(const fs::path& target, std::string_view role) {
  // For target "/opt/app/orvella" and role "update" this gives ".orvella.update", a hidden name in
  // the same folder.
  return "." + target.filename().string() + "." + std::string(role);
}

// A copy of the program file `target`, with its permissions, staged in its folder.
std::expected<StagedFile, std::string> keep_copy(const fs::path& target) {
  const auto failed = [&](int error) {
    return fail("cannot keep a copy of " + target.string() + ": " + system_text(error));
  };
  const UniqueFd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // The mode is read from the same open file that the bytes are copied from.
  if (!in || ::fstat(in.get(), &st) != 0) return failed(errno);
  auto copy = StagedFile::create(target.parent_path(), staged_stem(target, "previous"));
  if (!copy) return failed(copy.error());
  // Copies in 64 KiB chunks. A read interrupted by a signal is retried; a read of 0 means end of
  // file and ends the loop.
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    if (!write_all(copy->fd(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return fail("cannot keep a copy of " + target.string() + ": " + system_text(errno));
    }
  }
  // The low 12 bits keep the permission, setuid, setgid and sticky bits and drop the file type, so
  // a copy that is put back runs like the original.
  if (::fchmod(copy->fd(), st.st_mode & 07777) != 0) return failed(errno);
  return std::move(*copy);
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto invalid = [&] { return fail("\"" + std::string(text) + "\" is not a semantic version"); };
  SemVer version;
  std::string_view rest = text;
  // Build metadata is cut off first, so a "-" inside it is not read as the start of a pre-release.
  // "1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1" and core "1.2.3".
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    if (!valid_identifiers(version.build, false)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = rest.substr(dash + 1);
    if (!valid_identifiers(version.pre, true)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    const auto number = parse_number(rest.substr(0, dot));
    if (!number) return invalid();
    *fields[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::expected<void, std::string> check_update_url(std::string_view url) {
  // Parses the address with libcurl's URL API, so the scheme and host are read the way the
  // transfer will read them.
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return fail("\"" + text + "\" is not a valid address");
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (scheme == "https" || (scheme == "http" && host == "127.0.0.1")) return {};
  return fail("\"" + text + "\" is not an https address (plain http is allowed only on 127.0.0.1)");
}

Updater::Updater(UpdaterSettings settings, std::string current_version, UpdateLimits limits)
    : settings_(std::move(settings)), current_(std::move(current_version)), limits_(limits) {
  // This first call of program_path fixes the name before any install renames a file over it.
  const fs::path& program = program_path();  // named now, while it is still this program's file
  if (program.empty()) return;
  // Removes the hidden "update" and "previous" names that an earlier run left beside the program.
  remove_stale_staged_files(program.parent_path(), {staged_stem(program, "update"), staged_stem(program, "previous")});
}

std::expected<std::optional<Release>, std::string> Updater::check(const VersionCompare& offer,
                                                                  CheckDeadline deadline) const {
  // The running version is parsed first, so a bad one fails before any network use.
  const auto current = parse_semver(current_);
  if (!current) return std::unexpected(current.error());
  const auto body = fetch(settings_.manifest_url, "Accept: application/json",
                          {limits_.manifest_mib, kManifestTooLarge, deadline});
  if (!body) return std::unexpected(body.error());
  const std::optional<nlohmann::json> parsed = parse_json(*body);
  if (!parsed || !parsed->is_object()) return fail("the update manifest is not a JSON object");
  const nlohmann::json& manifest = *parsed;
  auto version = text_field(manifest, "version");
  if (!version) return std::unexpected(version.error());
  const auto offered = parse_semver(*version);
  if (!offered) return std::unexpected("the update manifest's version " + offered.error());
  // A declined version ends the check with no release and no failure. This happens before the
  // platform entry is read, so such a manifest need not list this platform.
  if (!offer(*current, *offered)) return std::nullopt;

  const auto platforms = manifest.find("platforms");
  // The entry is looked up only when "platforms" is an object. The next condition rejects every
  // other shape: no key, a non-object, or an entry that is not an object.
  const auto entry = platforms != manifest.end() && platforms->is_object() ? platforms->find(kPlatform) : manifest.end();
  if (platforms == manifest.end() || !platforms->is_object() || entry == platforms->end() || !entry->is_object()) {
    return fail("the update manifest has no entry for " + std::string(kPlatform));
  }
  auto url = text_field(*entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = text_field(*entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  // The notes and publication date come from the manifest's top level; the url and signature come
  // from the platform entry.
  return Release{std::move(*version), optional_text(manifest, "notes"), optional_text(manifest, "pub_date"),
                 std::move(*url), std::move(*signature)};
}

std::expected<std::string, std::string> Updater::download(const Release& release, CheckDeadline deadline) const {
  auto bytes =
      fetch(release.url, "Accept: application/octet-stream", {limits_.package_mib, kPackageTooLarge, deadline});
  if (!bytes) return std::unexpected(bytes.error());
  if (auto verified = verify_minisign(*bytes, settings_.public_key, release.signature); !verified) {
    return std::unexpected(verified.error());
  }
  return bytes;
}

std::expected<void, std::string> ReplacedProgram::put_back() {
  const auto failed = [&](int error) {
    return fail("cannot put the previous program back in " + target_.string() + ": " + system_text(error));
  };
  // The copy's bytes are flushed to disk before it is placed, so the program's name never points
  // at unwritten data after a crash.
  if (::fsync(copy_.fd()) != 0) return failed(errno);
  if (auto placed = copy_.place(target_); !placed) return failed(placed.error());
  return {};
}

std::expected<ReplacedProgram, std::string> Updater::install(const Release& release, std::string_view bytes) const {
  // install checks the bytes itself and does not assume that download produced them.
  if (auto verified = verify_minisign(bytes, settings_.public_key, release.signature); !verified) {
    return std::unexpected(verified.error());
  }
  const fs::path& target = program_path();
  if (target.empty()) return fail("the running program's file is unknown");
  const fs::path folder = target.parent_path();
  // Kept until the new program has been started, so that a failed start can put it back.
  auto previous = keep_copy(target);
  if (!previous) return std::unexpected(previous.error());

  auto file = StagedFile::create(folder, staged_stem(target, "update"));
  if (!file) return fail("cannot create the new program file in " + folder.string() + ": " + system_text(file.error()));
  if (!write_all(file->fd(), bytes)) return fail("cannot write the new program file: " + system_text(errno));
  // Always 0755, whatever the old file's mode was; only the kept copy keeps the old mode.
  if (::fchmod(file->fd(), 0755) != 0) return fail("cannot make the new program file executable: " + system_text(errno));
  if (::fsync(file->fd()) != 0) return fail("cannot write the new program file to disk: " + system_text(errno));
  // Placing is the last step, so every failure above leaves the target file untouched.
  if (auto placed = file->place(target); !placed) {
    return fail("cannot replace " + target.string() + ": " + system_text(placed.error()));
  }
  // The kept copy goes out with the result, so the caller can still put it back if the new program
  // fails to start.
  return ReplacedProgram(std::move(*previous), target);
}

const fs::path& program_path() {
  // Initialised on the first call only. Later calls return that path even after the file it named
  // has been replaced.
  static const fs::path path = [] {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty path, which the callers treat as the program file being
    // unknown.
    return error ? fs::path() : exe;
  }();
  return path;
}

std::string restart_program() {
  const fs::path& exe = program_path();
  if (exe.empty()) return "the running program's file is unknown";
  // The arguments are NUL-terminated texts: "orvella\0--tray\0" gives {"orvella", "--tray"}.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = raw.find('\0', start);
    args.emplace_back(raw.substr(start, end - start));
    start = end == std::string::npos ? raw.size() : end + 1;
  }
  // An empty cmdline still yields an argv[0].
  if (args.empty()) args.push_back(exe.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // execv discards stdio buffers, so any pending output is written first.
  std::fflush(nullptr);
  // Nothing of this run (listening sockets, databases) is handed to the new one.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(exe.c_str(), argv.data());
  // Reached only when execv fails; errno is still execv's.
  return "cannot start " + exe.string() + ": " + system_text(errno);
}

}  // namespace orvella
