// Uploads a 1 GiB file with upload_file to a loopback server that drops the part bytes, and
// the same parts with plain libcurl PUTs as the baseline, in rounds of one each, back to back.
// Prints both throughputs of every round, the largest growth of resident memory during our
// upload, and ratio = the median over the rounds of ours / baseline (the machine is shared:
// a round's pair sees the same load, and one disturbed round does not decide).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "api/script_server.hpp"
#include "common/child_server.hpp"
#include "common/memory.hpp"
#include "common/run_size.hpp"
#include "api/upload.hpp"

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

const std::uint64_t kFileBytes = bench::sized<std::uint64_t>(1ull << 30, 16ull << 20);
constexpr std::uint64_t kPartBytes = 5'242'880;
const std::uint64_t kParts = (kFileBytes + kPartBytes - 1) / kPartBytes;
const int kRounds = bench::sized(5, 2);

// The drop-everything upload server's answers.
test::Answer upload_answer(const test::SeenRequest& r) {
  if (r.method == "POST" && r.target == "/api/v1/uploads") {
    return test::Answer::json(200, R"({"id":"b1","part_bytes":)" + std::to_string(kPartBytes) + R"(,"parts":)" +
                                       std::to_string(kParts) + "}");
  }
  if (r.target.ends_with("/complete")) return test::Answer::json(200, R"({"node":{"id":1},"version_id":2})");
  return test::Answer::json(200, "");
}

// The same parts sent with one libcurl handle and nothing else.
double baseline(const std::string& base, const std::string& path) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::unique_ptr<char[]> buffer(new char[kPartBytes]);
  const auto start = Clock::now();
  for (std::uint64_t n = 0; n < kParts; ++n) {
    const std::uint64_t offset = n * kPartBytes;
    const std::uint64_t length = std::min(kPartBytes, kFileBytes - offset);
    if (::pread(fd, buffer.get(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) std::exit(1);
    const std::string url = base + "/api/v1/uploads/b1/parts/" + std::to_string(n);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, buffer.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t c, void*) { return s * c; });
    if (curl_easy_perform(h) != CURLE_OK) std::exit(1);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return static_cast<double>(kFileBytes) / secs;
}

// Our upload; `growth_kib` receives the growth of resident memory while it ran, read from the
// peak that the kernel keeps (reset just before), so nothing else runs beside the upload.
double ours(const Api& api, const std::string& path, long* growth_kib) {
  const long before = bench::status_kib("VmRSS:");
  bench::reset_peak();
  const auto start = Clock::now();
  const auto result = upload_file(api, 1, "big.bin", path, std::string(64, '0'), std::nullopt, false, {});
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "upload failed: %s\n", api_error_message(result.error()).c_str());
    std::exit(1);
  }
  *growth_kib = bench::status_kib("VmHWM:") - before;
  return static_cast<double>(kFileBytes) / secs;
}

}  // namespace

int main() {
  // In a child process, so that its buffers do not count in this process's memory.
  const bench::ChildServer server([](const bench::ChildServer::Ready& ready) {
    const test::ScriptServer script(upload_answer, /*keep_bodies=*/false);
    ready(script.port());
  });
  const std::string base = server.base();

  std::string dir = (std::filesystem::temp_directory_path() / "orvella-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = dir + "/big.bin";
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  const Api api = new_api(base, "bench-token");
  std::vector<double> bases, ourses, ratios;
  long worst_growth = 0;
  for (int round = 0; round < kRounds; ++round) {
    bases.push_back(baseline(base, path));
    long growth = 0;
    ourses.push_back(ours(api, path, &growth));
    worst_growth = std::max(worst_growth, growth);
    ratios.push_back(ourses.back() / bases.back());
  }

  std::remove(path.c_str());
  ::rmdir(dir.c_str());

  const double mib = 1024.0 * 1024.0;
  std::printf("file: %llu bytes in %llu parts of %llu bytes\n", static_cast<unsigned long long>(kFileBytes),
              static_cast<unsigned long long>(kParts), static_cast<unsigned long long>(kPartBytes));
  for (int round = 0; round < kRounds; ++round) {
    std::printf("round %d: baseline (plain libcurl PUTs) %.1f MiB/s, upload_file %.1f MiB/s\n", round + 1,
                bases[round] / mib, ourses[round] / mib);
  }
  std::printf("largest resident memory growth during upload_file: %.1f MiB (goal: at most %.1f MiB)\n",
              static_cast<double>(worst_growth) / 1024.0, static_cast<double>(kPartBytes) / mib + 16.0);
  std::ranges::sort(ratios);
  std::printf("ratio=%.3f\n", ratios[ratios.size() / 2]);
  return 0;
}
