// Shared by the update tests: minisign key pairs made by Debian's minisign, signatures of
// files, and a reference server that serves the update files from a temporary folder, with a
// helper that publishes a release (package, signature and "latest.json").
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "devserver.hpp"
#include "platform/codecs.hpp"
#include "platform/updater.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_support.hpp"
#include "updates/update_state.hpp"

extern char** environ;

namespace orvella::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

inline std::string blake2b512(std::string_view data) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(), nullptr);
  digest.resize(size);
  return digest;
}

// A prehashed ("ED") signature file, given and returned as Base64 text, with its form changed
// to legacy ("Ed"); nothing else changes, so its global signature still holds.
inline std::string relabel_as_legacy(std::string_view signature) {
  std::string text = base64_decode(signature).value_or("");
  const std::size_t line = text.find('\n') + 1;
  const std::size_t end = text.find('\n', line);
  std::string record = base64_decode(std::string_view(text).substr(line, end - line)).value_or("");
  EXPECT_EQ(record.substr(0, 2), "ED");
  record[1] = 'd';
  text.replace(line, end - line, base64(record));
  return base64(text);
}

// Runs a program to its end; its standard output, and its exit code (-1 when it did not exit).
// `env` holds "NAME=value" entries that are added to this process's environment or replace
// its entries of that name.
struct Ran {
  int code = -1;
  std::string out;
};
inline Ran run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<char*> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view var(*entry);
    const auto replaced = [&](const std::string& e) { return var.substr(0, var.find('=') + 1) == e.substr(0, e.find('=') + 1); };
    if (std::none_of(env.begin(), env.end(), replaced)) vars.push_back(*entry);
  }
  for (const std::string& entry : env) vars.push_back(const_cast<char*>(entry.c_str()));
  vars.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Ran ran;
  char chunk[4096];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], chunk, sizeof chunk)) > 0;) ran.out.append(chunk, n);
  close(fds[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  return ran;
}

// A minisign key pair without a password, in `folder`.
class MinisignKey {
 public:
  MinisignKey(const fs::path& folder, const std::string& name)
      : public_file_(folder / (name + ".pub")), secret_file_(folder / (name + ".key")) {
    const Ran made = run_program({"minisign", "-G", "-W", "-p", public_file_, "-s", secret_file_});
    EXPECT_EQ(made.code, 0) << made.out;
  }
  // The Base64 text of the public-key file, as the updater settings carry it.
  std::string public_key() const { return base64(read_file(public_file_)); }
  // The Base64 text of the signature file of `file` (prehashed, or legacy).
  std::string sign(const fs::path& file, bool legacy = false) const {
    const fs::path signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_file_, "-x", signature, "-m", file};
    if (legacy) argv.push_back("-l");
    const Ran signed_ = run_program(argv);
    EXPECT_EQ(signed_.code, 0) << signed_.out;
    return base64(read_file(signature));
  }

 private:
  fs::path public_file_;
  fs::path secret_file_;
};

class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(downloads());
    server.set_downloads(downloads());
    ASSERT_TRUE(server.start().has_value());
  }

  fs::path downloads() const { return dir.path() / "downloads"; }
  std::string manifest_url() const { return server.base_url() + "/downloads/latest.json"; }
  UpdaterSettings settings() const { return {manifest_url(), key.public_key()}; }

  // Writes the package "orvella-{version}" with `bytes`, signed with `signer`, and a manifest
  // offering it; gives the package's path.
  fs::path publish(const std::string& version, const std::string& bytes, const MinisignKey* signer = nullptr) {
    const fs::path package = downloads() / ("orvella-" + version);
    write_file(package, bytes);
    write_manifest(version, (signer ? *signer : key).sign(package));
    return package;
  }

  // Writes a manifest offering the package "orvella-{version}" with `signature`.
  void write_manifest(const std::string& version, const std::string& signature) {
    nlohmann::json manifest{{"version", version},
                            {"notes", "Исправления"},
                            {"pub_date", "2026-12-01T10:00:00Z"},
                            {"platforms",
                             {{"linux-x86_64",
                               {{"url", server.base_url() + "/downloads/orvella-" + version}, {"signature", signature}}}}}};
    write_file(downloads() / "latest.json", manifest.dump());
  }

  std::int64_t manifest_requests() const { return server.request_count("GET /downloads/latest.json"); }

  TempFolder dir;
  devserver::DevServer server;
  MinisignKey key{dir.path(), "update"};
  RecordingDesktop desktop;
};

}  // namespace orvella::test
