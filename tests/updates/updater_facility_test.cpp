// The updater facility on its own: minisign signatures made by Debian's minisign, semantic
// versions, update addresses, the reference server's update files, the room that a reply's
// body takes, and the cleanup of files that an install left beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/file_lock.hpp"
#include "platform/minisign.hpp"
#include "platform/reply_body.hpp"
#include "platform/staged_file.hpp"
#include "update_fixture.hpp"

namespace orvella::test {
namespace {

class MinisignTest : public ::testing::Test {
 protected:
  MinisignTest() { write_file(file, data); }

  TempFolder dir;
  MinisignKey key{dir.path(), "own"};
  MinisignKey other{dir.path(), "other"};
  fs::path file = dir.path() / "package";
  std::string data = "new program \x01\x02\x03";
};

TEST_F(MinisignTest, AcceptsOnlyThePrehashedForm) {
  EXPECT_TRUE(verify_minisign(data, key.public_key(), key.sign(file)).has_value());
  const auto legacy = verify_minisign(data, key.public_key(), key.sign(file, true));
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error(), "the signature is not a prehashed Ed25519 signature");
}

// The form's two letters are outside the global signature: a prehashed signature relabelled
// as legacy is a valid legacy signature of the file's BLAKE2b-512 digest. That digest must not
// pass for the package.
TEST_F(MinisignTest, RefusesAPrehashedSignatureRelabelledAsLegacy) {
  const std::string relabelled = relabel_as_legacy(key.sign(file));
  const auto digest = verify_minisign(blake2b512(data), key.public_key(), relabelled);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), "the signature is not a prehashed Ed25519 signature");
  EXPECT_FALSE(verify_minisign(data, key.public_key(), relabelled).has_value());
}

TEST_F(MinisignTest, RefusesChangedDataAnotherKeyAndAForgedTrustedComment) {
  const std::string signature = key.sign(file);
  EXPECT_EQ(verify_minisign(data + "!", key.public_key(), signature).error(),
            "the signature does not match the package");
  const auto foreign = verify_minisign(data, key.public_key(), other.sign(file));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().starts_with("the signature was made with another key")) << foreign.error();
  // The trusted comment is covered by the global signature.
  const fs::path sig_file = file.string() + ".minisig";
  (void)key.sign(file);
  std::string text = read_file(sig_file);
  const auto at = text.find("\ntrusted comment: ") + 18;
  text.insert(at, "x");
  EXPECT_EQ(verify_minisign(data, key.public_key(), base64(text)).error(),
            "the trusted comment of the signature does not match its global signature");
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
  const std::string signature = key.sign(file);
  const std::string pub = key.public_key();
  struct Case {
    std::string key, signature, error;
  };
  const std::vector<Case> cases = {
      {"not base64!", signature, "the update public key is not valid Base64"},
      {base64("just one line\n"), signature, "the update public key is not a minisign public key"},
      {pub, "", "the signature is not valid Base64"},
      {pub, base64("untrusted comment: x\nRUQ=\n"), "the signature is not a minisign signature"},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_minisign(data, c.key, c.signature).error(), c.error) << c.error;
}

TEST(SemVerTest, ReadsVersionsStrictly) {
  const auto v = parse_semver("1.20.3-beta.1+build.007");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (SemVer{1, 20, 3, "beta.1", "build.007"}));
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "v1.2.3", " 1.2.3", "1.2.3-a_b"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

TEST(UpdateUrlTest, AllowsHttpsAndPlainHttpOnlyOnTheLoopbackAddress) {
  for (const char* ok : {"https://orvella.ru/downloads/latest.json", "http://127.0.0.1:8080/downloads/latest.json"}) {
    EXPECT_TRUE(check_update_url(ok).has_value()) << ok;
  }
  for (const char* bad : {"http://orvella.ru/latest.json", "http://localhost:80/latest.json", "ftp://127.0.0.1/x",
                          "file:///etc/passwd", "not an address"}) {
    EXPECT_FALSE(check_update_url(bad).has_value()) << bad;
  }
}

TEST(DownloadsTest, TheReferenceServerServesOnlyPlainNamesOfItsFolder) {
  TempFolder dir;
  const fs::path served = dir.path() / "served";
  fs::create_directories(served);
  write_file(served / "latest.json", R"({"version":"1.0.0"})");
  write_file(served / "package", "bytes");
  write_file(dir.path() / "outside", "secret");
  devserver::DevServer server;
  ASSERT_TRUE(server.start().has_value());
  httplib::Client client("127.0.0.1", server.port());
  EXPECT_EQ(client.Get("/downloads/latest.json")->status, 404);  // no folder yet
  server.set_downloads(served);
  EXPECT_EQ(client.Get("/downloads/latest.json")->body, R"({"version":"1.0.0"})");
  EXPECT_EQ(client.Get("/downloads/package", {{"Accept", "application/octet-stream"}})->body, "bytes");
  // Like a release host, it answers a package only to a request that asks for its bytes.
  EXPECT_EQ(client.Get("/downloads/package")->status, 406);
  for (const char* bad : {"/downloads/..%2Foutside", "/downloads/", "/downloads/missing"}) {
    EXPECT_EQ(client.Get(bad, {{"Accept", "application/octet-stream"}})->status, 404) << bad;
  }
}

// A reply's body is one block, as large as the reply announced or, without an announced
// length, as the limit: it never holds more room than the limit, however the bytes arrive.
TEST(ReplyBodyTest, TakesOneBlockThatNeverPassesTheLimit) {
  // Sizes that doubling from the first chunk passes over.
  constexpr std::size_t kLimit = 1'000'000;
  const std::string chunk(10'000, 'p');
  struct Case {
    const char* name;
    std::optional<std::size_t> announced;
    std::size_t sent;  // bytes offered, in chunks
    std::size_t room;  // the block taken for the first chunk
  };
  const std::vector<Case> cases = {
      {"no length, a body that never ends", std::nullopt, 2 * kLimit, kLimit},
      {"a package of 300 kB", 300'000, 300'000, 300'000},
      {"exactly the limit", kLimit, kLimit, kLimit},
      {"more than announced", 100'000, 200'000, 100'000},
  };
  for (const Case& c : cases) {
    ReplyBody body(kLimit);
    std::size_t largest = 0;
    std::size_t first_room = 0;
    std::size_t taken = 0;
    while (taken < c.sent && body.append(chunk, c.announced)) {
      taken += chunk.size();
      if (first_room == 0) first_room = body.capacity();
      largest = std::max(largest, body.capacity());
    }
    EXPECT_EQ(first_room, c.room) << c.name;
    EXPECT_LE(largest, kLimit) << c.name;
    EXPECT_EQ(body.size(), std::min(c.sent, kLimit)) << c.name;
    EXPECT_EQ(std::move(body).take().size(), std::min(c.sent, kLimit)) << c.name;
  }
}

// Only the files named as an install names them, and only those that no running install
// holds, are removed.
TEST(StagedFileTest, TheCleanupRemovesOnlyUnheldFilesOfItsOwnNames) {
  TempFolder dir;
  const std::string stem = ".probe.update";
  const std::set<std::string> removed = {".probe.update-abc123", ".probe.update-ZZZZZZ"};
  const std::set<std::string> kept = {".probe.update-abc12", ".probe.update-abc1234", ".probe.update-abc12!",
                                      ".probe.updates-abc123", "probe.update-abc123", ".probe.previous-abc123",
                                      ".probe.update-held01"};
  for (const auto& names : {removed, kept}) {
    for (const std::string& name : names) write_file(dir.path() / name, "x");
  }
  // A running install holds its file.
  const UniqueFd held(::open((dir.path() / ".probe.update-held01").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(take_write_lock(held.get()), WriteLock::Taken);

  remove_stale_staged_files(dir.path(), {stem});
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, kept);
}

// What stands at each name below `folder`, links not followed: a file's bytes, number of names
// and owner, a link's target, a pipe, a folder.
std::map<std::string, std::string> items_below(const fs::path& folder) {
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    std::string what;
    if (S_ISLNK(st.st_mode)) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISFIFO(st.st_mode)) {
      what = "pipe";
    } else if (S_ISDIR(st.st_mode)) {
      what = "folder";
    } else {
      what = "file \"" + read_file(entry.path()) + "\" with " + std::to_string(st.st_nlink) + " names of user " +
             std::to_string(st.st_uid);
    }
    items[fs::relative(entry.path(), folder).string()] = what;
  }
  return items;
}

// Only a regular file of this user with no other name can be what an install left. Whatever
// else stands at a staged name stays exactly as it was, and so does what it leads to: a link
// to the user's file or folder, a pipe (which must not hold the start either), a second name
// of the user's file, a folder, another user's file.
TEST(StagedFileTest, TheCleanupRemovesOnlyRegularFilesOfThisUserWithOneName) {
  TempFolder dir;
  const fs::path& folder = dir.path();
  const fs::path report = folder / "report.txt";
  const fs::path photos = folder / "photos";
  write_file(report, "the user's report");
  fs::create_directory(photos);
  write_file(photos / "cat.jpg", "a photo");
  constexpr uid_t kOtherUser = 65534;

  struct Planted {
    const char* name;
    std::function<int(const fs::path&)> plant;  // 0, or the system's error number
    bool removed;
  };
  const auto made = [](bool ok) { return ok ? 0 : errno; };
  const Planted planted[] = {
      {".probe.update-left01", [](const fs::path& at) { return write_file(at, "half a program"), 0; }, true},
      {".probe.previous-left02", [](const fs::path& at) { return write_file(at, "the old program"), 0; }, true},
      {".probe.update-link01", [&](const fs::path& at) { return fs::create_symlink(report, at), 0; }, false},
      {".probe.update-link02", [&](const fs::path& at) { return fs::create_symlink(photos, at), 0; }, false},
      {".probe.previous-link03", [&](const fs::path& at) { return fs::create_symlink(folder / "gone", at), 0; }, false},
      {".probe.update-pipe01", [&](const fs::path& at) { return made(::mkfifo(at.c_str(), 0600) == 0); }, false},
      {".probe.update-hard01", [&](const fs::path& at) { return fs::create_hard_link(report, at), 0; }, false},
      {".probe.update-fold01", [](const fs::path& at) { return fs::create_directory(at), write_file(at / "in", "x"), 0; },
       false},
      {".probe.update-othr01",
       [&](const fs::path& at) {
         write_file(at, "another user's");
         return made(::chown(at.c_str(), kOtherUser, kOtherUser) == 0);
       },
       false},
  };
  for (const Planted& item : planted) {
    if (const int error = item.plant(folder / item.name); error != 0) {
      GTEST_SKIP() << item.name << " cannot be planted (giving a file to another user needs root): "
                   << std::strerror(error);
    }
  }
  std::map<std::string, std::string> expected = items_below(folder);
  for (const Planted& item : planted) {
    if (item.removed) expected.erase(item.name);
  }

  remove_stale_staged_files(folder, {".probe.update", ".probe.previous"});
  EXPECT_EQ(items_below(folder), expected);
}

}  // namespace
}  // namespace orvella::test
