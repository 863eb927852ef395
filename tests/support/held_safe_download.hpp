// A Safe download held half-way by the reference server, for tests of what the rest of the
// program, or another copy of it, makes of a download under way: a file of two chunks and a
// bit, sealed into the account's Safe, whose stored bytes stop after one chunk and a half
// until the server releases them. Once the first chunk has arrived, its plaintext is in the
// part file beside the target.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>

#include "devserver.hpp"
#include "platform/unique_fd.hpp"
#include "safe/transfer.hpp"
#include "support/eventually.hpp"
#include "vault/names.hpp"
#include "vault/safe_file.hpp"
#include "vault_keys.hpp"

namespace orvella::test {

// `plain` in the Safe file format under `master`.
inline std::string sealed_text(const KeyBytes& master, const std::string& plain) {
  const UniqueFd fd(::memfd_create("plain", MFD_CLOEXEC));
  EXPECT_EQ(::write(fd.get(), plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  std::string out;
  EXPECT_TRUE(seal_file(master, fd.get(), plain.size(), [&](std::string_view bytes) {
                out.append(bytes);
                return true;
              }).has_value());
  return out;
}

// Plaintext of two chunks and a bit, different for each seed.
inline std::string two_chunks_and_a_bit(int seed) {
  std::string out(2 * SAFE_CHUNK_SIZE + 100, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 131 + i / 7 + static_cast<std::size_t>(seed)) & 0xFF);
  return out;
}

// A file planted in the Safe's root as another device would, whose download the server holds
// after one chunk and a half.
struct HeldSafeFile {
  std::int64_t node = 0;
  std::string plain;
  std::int64_t stored_size = 0;

  HeldSafeFile(devserver::DevServer& server, const std::string& email, const devserver::SafeSeed& safe,
               const std::string& name, int seed)
      : plain(two_chunks_and_a_bit(seed)) {
    const std::string stored = sealed_text(safe.master, plain);
    stored_size = static_cast<std::int64_t>(stored.size());
    node = server.create_file(devserver::TreeKey::personal(email), safe.root_id, encrypt_name(safe.master, name), stored)
               .value_or(0);
    server.add_fault({.method = "GET",
                      .path_prefix = "/nodes/" + std::to_string(node) + "/download",
                      .action = devserver::FaultAction::Hold,
                      .cut_after = kSafeHeaderBytes + kSafeSealedChunk + kSafeSealedChunk / 2});
  }
};

// The part file of the download of `name` into `folder`, with the first chunk's plaintext in
// it: the download has reached the server's hold.
inline bool part_file_holds_first_chunk(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  return std::filesystem::file_size(folder / ("." + name + ".orvella-part"), error) == SAFE_CHUNK_SIZE;
}

// safe_download of a held file into `folder` on a thread of its own, with a Safe opened for it.
class HeldSafeDownload {
 public:
  static constexpr const char* kName = "секрет.txt";

  HeldSafeDownload(devserver::DevServer& server, Shared& shared, const std::string& email, std::filesystem::path folder)
      : server_(server),
        folder_(std::move(folder)),
        safe_seed_(server.enable_safe(email, "фраза", devserver::new_recovery_key(), 10).value()),
        file_(server, email, safe_seed_, kName, 1) {
    keep_safe_key(safe_, SafeKey{safe_seed_.master, safe_seed_.root_id, SafeClock::now()}, unlock_ticket(safe_));
    reply_ = std::async(std::launch::async, [this, &shared] {
      return safe_download(shared, safe_, file_.node, kName, file_.stored_size, folder_.string());
    });
  }
  ~HeldSafeDownload() {
    if (!reply_.valid()) return;
    server_.release_held();
    reply_.wait();
  }
  HeldSafeDownload(const HeldSafeDownload&) = delete;
  HeldSafeDownload& operator=(const HeldSafeDownload&) = delete;

  // Whether the first chunk's plaintext reached the part file.
  bool under_way() {
    return eventually([&] { return part_file_holds_first_chunk(folder_, kName); }, [] {});
  }
  const std::string& plain() const { return file_.plain; }
  // Lets the rest of the file come; the download's reply.
  std::expected<std::string, std::string> finish() {
    server_.release_held();
    return reply_.get();
  }

 private:
  devserver::DevServer& server_;
  std::filesystem::path folder_;
  devserver::SafeSeed safe_seed_;
  HeldSafeFile file_;
  SafeState safe_;
  std::future<std::expected<std::string, std::string>> reply_;
};

}  // namespace orvella::test
