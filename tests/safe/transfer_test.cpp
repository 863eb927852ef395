#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/unique_fd.hpp"
#include "safe/safe_fixture.hpp"
#include "safe/transfer.hpp"
#include "support/eventually.hpp"
#include "support/private_mounts.hpp"
#include "vault/independent_gcm.hpp"
#include "vault_keys.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMiB = 1'048'576;

std::string pattern(std::size_t size, int seed = 1) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7 + static_cast<std::size_t>(seed)) & 0xFF);
  return out;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::ranges::sort(out);
  return out;
}

class SafeTransferTest : public SafeTest {
 protected:
  void SetUp() override {
    SafeTest::SetUp();
    log_in();
    unlock();
    fs::create_directories(local());
    fs::create_directories(out());
  }
  std::int64_t root() const { return safe_seed.root_id; }
  fs::path local() const { return dir.path() / "local"; }
  fs::path out() const { return dir.path() / "out"; }

  std::string make_local(const std::string& name, const std::string& contents) {
    std::ofstream(local() / name, std::ios::binary) << contents;
    return (local() / name).string();
  }

  // The Safe's files on the server by decrypted name, opened by the test's own reader.
  std::map<std::string, std::string> stored_files() {
    std::map<std::string, std::string> out;
    for (const auto& node : server.live_nodes(personal())) {
      if (node.folder || node.parent_id != root()) continue;
      const auto name = decrypt_name(safe_seed.master, node.name);
      const auto plain = open_safe_file(safe_seed.master.view(), *server.contents(node.id));
      out[name.value_or("?")] = plain.value_or("<unreadable>");
    }
    return out;
  }

  static json download_args(std::int64_t node, const std::string& name, std::int64_t stored,
                            const std::string& folder) {
    return {{"nodeId", node}, {"name", name}, {"storedSize", stored}, {"folder", folder}};
  }
  std::expected<json, std::string> download(std::int64_t node, const std::string& name, std::int64_t stored) {
    return call("safe_download", download_args(node, name, stored, out().string()));
  }
};

TEST_F(SafeTransferTest, UploadSealsWhileItStreamsInParts) {
  const std::string big = pattern(6 * kMiB + 3);  // 7 chunks, 2 parts of 5 MiB
  const auto reply = call("safe_upload", {{"folderId", root()}, {"paths", {make_local("big.bin", big), make_local("empty", "")}}});
  ASSERT_EQ(reply, json(2)) << reply.error();
  EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"big.bin", big}, {"empty", ""}}));
  EXPECT_EQ(server.request_count("PUT /uploads/{id}/parts/{n}"), 3);
  EXPECT_EQ(server.request_count("GET /folders/{id}"), 1);
  const auto listing = call("safe_list", {{"folderId", root()}});
  EXPECT_EQ((*listing)["items"][0]["size"], big.size());
  EXPECT_EQ((*listing)["items"][0]["stored_size"], big.size() + 7 * 16 + 72);
  EXPECT_EQ((*listing)["items"][1]["stored_size"], 88);
}

TEST_F(SafeTransferTest, BatchStopsAtTheFirstFailure) {
  const std::vector<std::string> paths = {make_local("one.txt", "1"), (local() / "gone.txt").string(),
                                          make_local("three.txt", "3")};
  EXPECT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", paths}}).error(), "gone.txt: No such file or directory");
  EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"one.txt", "1"}}));

  plant_folder(root(), "Папка");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {make_local("ПАПКА", "x"), "Здесь уже есть папка «ПАПКА»"},
      {"/", "Недопустимое имя файла"},
      {local().string() + "/..", "Недопустимое имя файла"},
      {(local() / "bad\\name").string(), "Недопустимое имя"},
      {make_local(std::string(161, 'n'), "x"), "Имя «" + std::string(161, 'n') + "» слишком длинное для «Сейфа»"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", {c.path}}}).error(), c.error) << c.path;
  }
  // A refused part discards the upload and names the file.
  server.add_fault({.method = "PUT", .path_prefix = "/uploads/", .status = 403, .body = R"({"detail":"Нельзя"})"});
  EXPECT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", {make_local("four.txt", "4")}}}).error(),
            "four.txt: Нельзя");
  EXPECT_EQ(server.request_count("DELETE /uploads/{id}"), 1);
  EXPECT_EQ(stored_files().size(), 1u);
}

TEST_F(SafeTransferTest, NamesTakenFromTheSnapshotBeforeTheBatch) {
  const std::int64_t existing = plant_file(root(), "report.txt", sealed("old", safe_seed.master));
  const auto name_before = server.node(existing)->name;
  const std::string path = make_local("REPORT.TXT", "new");
  const std::string twin = make_local("twin", "a");
  ASSERT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", {path, twin, twin}}}), json(3));
  // The existing file got a new version under its own encrypted name.
  EXPECT_EQ(server.node(existing)->name, name_before);
  EXPECT_EQ(server.node(existing)->versions.size(), 2u);
  EXPECT_EQ(open_safe_file(safe_seed.master.view(), *server.contents(existing)), "new");
  // The two files of one name went up under separate encrypted names.
  int twins = 0;
  for (const auto& node : server.live_nodes(personal())) twins += decrypt_name(safe_seed.master, node.name) == "twin";
  EXPECT_EQ(twins, 2);
}

// A long upload keeps the Safe open through its progress; the same time without use closes it.
// The test's clock runs 250 times faster than real time (1 ms real is 0.25 s).
TEST_F(SafeTransferTest, ProgressKeepsTheIdleLockAway) {
  const auto start = SafeClock::now();
  core.safe->now = [this, start] { return clock + (SafeClock::now() - start) * 250; };
  unlock();
  server.add_fault({.method = "PUT", .path_prefix = "/uploads/", .action = devserver::FaultAction::Delay,
                    .times = 3, .delay = std::chrono::milliseconds(1300)});
  const auto before = SafeClock::now();
  ASSERT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", {make_local("long", pattern(15 * kMiB))}}}), json(1));
  ASSERT_GT((SafeClock::now() - before) * 250, SAFE_IDLE_LOCK_SECS);
  EXPECT_TRUE(call("safe_list", {{"folderId", nullptr}}).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(call("safe_list", {{"folderId", nullptr}}).error(), "«Сейф» закрыт");
}

TEST_F(SafeTransferTest, DownloadOpensIntoAPartFileAndNumbersTakenNames) {
  // Longer than the writer keeps unsettled, so the file's start is on the disk and out of
  // the page cache while its end is still arriving.
  const std::string plain = pattern(10 * kMiB + 5);
  const std::string stored = sealed(plain, safe_seed.master);
  const std::int64_t node = plant_file(root(), "отчёт.pdf", stored);
  std::ofstream(out() / "отчёт.pdf") << "mine";
  std::ofstream(out() / "отчёт (2).pdf") << "mine too";
  const auto saved = download(node, "отчёт.pdf", static_cast<std::int64_t>(stored.size()));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, (out() / "отчёт (3).pdf").string());
  EXPECT_EQ(read_file(out() / "отчёт (3).pdf"), plain);
  EXPECT_EQ(read_file(out() / "отчёт.pdf"), "mine");
  EXPECT_EQ(folder_entries(out()), (std::vector<std::string>{"отчёт (2).pdf", "отчёт (3).pdf", "отчёт.pdf"}));

  // A name whose only dot is its first character is numbered at its end; a free name is kept.
  const std::string small = sealed("small", safe_seed.master);
  const auto small_size = static_cast<std::int64_t>(small.size());
  std::ofstream(out() / ".bashrc") << "";
  std::ofstream(out() / "archive.tar.gz") << "";
  for (const auto& [name, saved_as] : {std::pair<std::string, std::string>{".bashrc", ".bashrc (2)"},
                                       {"archive.tar.gz", "archive.tar (2).gz"},
                                       {"new.txt", "new.txt"}}) {
    EXPECT_EQ(download(plant_file(root(), name, small), name, small_size), json((out() / saved_as).string())) << name;
    EXPECT_EQ(read_file(out() / saved_as), "small");
  }
}

// What stands at a download's part-file name and is not a part file left behind is left
// alone: a link there is not followed, a second name of another file is not written through, a
// folder is no obstacle. The download writes a part file of its own beside it, and only a
// download that verified is moved into place.
TEST_F(SafeTransferTest, DownloadLeavesAloneWhatStandsAtThePartName) {
  const std::string plain = pattern(kMiB + 17);
  const std::string good = sealed(plain, safe_seed.master);
  const auto size = static_cast<std::int64_t>(good.size());
  std::string altered = good;
  altered[1000] ^= 1;
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "precious";

  enum class Planted { Link, SecondName, Folder };
  for (const Planted planted : {Planted::Link, Planted::SecondName, Planted::Folder}) {
    fs::remove_all(out());
    fs::create_directories(out());
    const std::string name = "note.txt";
    const fs::path part = out() / ".note.txt.orvella-part";
    switch (planted) {
      case Planted::Link: fs::create_symlink(victim, part); break;
      case Planted::SecondName: fs::create_hard_link(victim, part); break;
      case Planted::Folder: fs::create_directory(part); break;
    }
    const auto planted_as = fs::symlink_status(part).type();
    const int kind = static_cast<int>(planted);

    EXPECT_EQ(download(plant_file(root(), name, altered), name, size).error(), "Файл повреждён или изменён")
        << kind;
    EXPECT_EQ(folder_entries(out()), std::vector<std::string>{".note.txt.orvella-part"}) << kind;
    EXPECT_EQ(download(plant_file(root(), name, good), name, size), json((out() / name).string())) << kind;
    EXPECT_EQ(fs::symlink_status(out() / name).type(), fs::file_type::regular) << kind;
    EXPECT_TRUE(read_file(out() / name) == plain) << kind;
    EXPECT_EQ(folder_entries(out()), (std::vector<std::string>{".note.txt.orvella-part", name})) << kind;

    // What was planted is as it was.
    EXPECT_EQ(fs::symlink_status(part).type(), planted_as) << kind;
    if (planted == Planted::Link) {
      EXPECT_EQ(fs::read_symlink(part), victim);
    }
    EXPECT_EQ(read_file(victim), "precious") << kind;
  }
}

// A part file left behind when the program stopped during a download holds decrypted bytes:
// the next download of that name takes it over, emptied, so that it becomes the saved file or
// is removed with a download that fails.
TEST_F(SafeTransferTest, DownloadTakesOverAPartFileLeftBehind) {
  const std::string plain = "the note";
  const std::string good = sealed(plain, safe_seed.master);
  const auto size = static_cast<std::int64_t>(good.size());
  std::string altered = good;
  altered[80] ^= 1;
  const std::string name = "note.txt";
  for (const bool verifies : {false, true}) {
    fs::remove_all(out());
    fs::create_directories(out());
    std::ofstream(out() / ".note.txt.orvella-part") << pattern(100'000);
    const auto saved = download(plant_file(root(), name, verifies ? good : altered), name, size);
    if (verifies) {
      EXPECT_EQ(saved, json((out() / name).string()));
      EXPECT_EQ(read_file(out() / name), plain);
      EXPECT_EQ(folder_entries(out()), std::vector<std::string>{name});
    } else {
      EXPECT_EQ(saved.error(), "Файл повреждён или изменён");
      EXPECT_EQ(folder_entries(out()), std::vector<std::string>());
    }
  }
}

// A part file whose download is under way, in this process or in another copy of the program,
// is write-locked: a download of the same name writes a part file of its own beside it and
// leaves that one as it is.
TEST_F(SafeTransferTest, DownloadLeavesTheLivePartFileOfAnotherDownloadAlone) {
  const std::string good = sealed("the note", safe_seed.master);
  const fs::path live = out() / ".note.txt.orvella-part";
  std::ofstream(live) << pattern(100'000);
  const UniqueFd writing(::open(live.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(take_write_lock(writing.get()), WriteLock::Taken);
  EXPECT_EQ(download(plant_file(root(), "note.txt", good), "note.txt", static_cast<std::int64_t>(good.size())),
            json((out() / "note.txt").string()));
  EXPECT_EQ(read_file(out() / "note.txt"), "the note");
  EXPECT_TRUE(read_file(live) == pattern(100'000));
  EXPECT_EQ(folder_entries(out()), (std::vector<std::string>{".note.txt.orvella-part", "note.txt"}));
}

TEST_F(SafeTransferTest, BadDownloadsLeaveNothingBehind) {
  const std::string plain = pattern(2 * kMiB + 9);
  const std::string good = sealed(plain, safe_seed.master);
  const auto size = static_cast<std::int64_t>(good.size());
  std::string altered = good;
  altered[kMiB + 500] ^= 1;
  auto other = devserver::make_vault_keys("другая", kRecovery, root(), 10);
  const std::string foreign = sealed(plain, other->master);
  const std::int64_t good_node = plant_file(root(), "good", good);
  const std::int64_t altered_node = plant_file(root(), "altered", altered);
  const std::int64_t foreign_node = plant_file(root(), "foreign", foreign);
  const std::int64_t plain_node = plant_file(root(), "plain", "just some text that is not sealed at all, long enough"
                                                                "................................................");

  server.add_fault({.method = "GET", .path_prefix = "/nodes/", .action = devserver::FaultAction::Cut, .cut_after = 300'000});
  const auto cut = download(good_node, "cut", size);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("Файл скачался не полностью: ")) << cut.error();

  struct Case {
    std::int64_t node;
    std::string name;
    std::int64_t stored_size;
    std::string error;
  };
  const Case cases[] = {
      {altered_node, "altered", size, "Файл повреждён или изменён"},
      {foreign_node, "foreign", size, "Файл зашифрован другим ключом"},
      {good_node, "short", size - 1, "Файл повреждён или изменён"},
      {good_node, "long", size + 1, "Файл скачался не полностью: failed to fill whole buffer"},
      {good_node, "no chunk", 72, "Файл повреждён или изменён"},
      {plain_node, "plain", size, "Это не файл «Сейфа»"},
      {good_node, "..", size, "Недопустимое имя"},
      {good_node, "../escape", size, "Недопустимое имя"},
      {good_node, std::string("nul\0name", 8), size, "Недопустимое имя"},
      {good_node + 1000, "missing", size, "Файл не найден"},
  };
  for (const Case& c : cases) EXPECT_EQ(download(c.node, c.name, c.stored_size).error(), c.error) << c.name;
  EXPECT_EQ(folder_entries(out()), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  // The same file with its true size opens.
  EXPECT_EQ(download(good_node, "good", size), json((out() / "good").string()));
}

// Chunks are written on a thread of their own: a write that fails there (here a file size
// limit, as a full disk would) ends the download with the system's text and no part file.
TEST_F(SafeTransferTest, AFailedWriteEndsTheDownloadAndLeavesNothingBehind) {
  const std::string plain = pattern(4 * kMiB + 3);
  const std::string stored = sealed(plain, safe_seed.master);
  const std::int64_t node = plant_file(root(), "big", stored);

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = kMiB + kMiB / 2;
  const auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto saved = download(node, "big", static_cast<std::int64_t>(stored.size()));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, signal_before);

  EXPECT_EQ(saved, std::unexpected(std::string("File too large")));
  EXPECT_EQ(folder_entries(out()), std::vector<std::string>());
  // With room again, the same file opens.
  EXPECT_EQ(download(node, "big", static_cast<std::int64_t>(stored.size())), json((out() / "big").string()));
  EXPECT_EQ(read_file(out() / "big"), plain);
}

// Two items of one name downloaded at once into one folder, the second through a link to the
// folder: each writes a part file of its own, and each lands under its own name with its own
// contents, whichever ends first.
TEST_F(SafeTransferTest, DownloadsOfOneNameIntoOneFolderKeepTheirOwnContents) {
  const std::string first = pattern(3 * kMiB + 11, 1);
  const std::string second = pattern(2 * kMiB + 7, 2);
  const std::string first_stored = sealed(first, safe_seed.master);
  const std::string second_stored = sealed(second, safe_seed.master);
  const std::int64_t first_node = plant_file(root(), "отчёт.pdf", first_stored);
  const std::int64_t second_node = plant_file(plant_folder(root(), "Другая"), "отчёт.pdf", second_stored);
  const fs::path linked = dir.path() / "linked";
  fs::create_directory_symlink(out(), linked);

  // The first answer is held back, so the second download starts while the first is under way.
  server.add_fault({.method = "GET", .path_prefix = "/nodes/", .action = devserver::FaultAction::Delay,
                    .delay = std::chrono::milliseconds(1500)});
  auto first_reply = start("safe_download", download_args(first_node, "отчёт.pdf",
                                                          static_cast<std::int64_t>(first_stored.size()), out().string()));
  while (server.request_count("GET /nodes/{id}/download") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second_reply = start("safe_download", download_args(second_node, "отчёт.pdf",
                                                           static_cast<std::int64_t>(second_stored.size()),
                                                           linked.string()));

  const CommandReply first_saved = first_reply.get();
  const CommandReply second_saved = second_reply.get();
  ASSERT_TRUE(first_saved.has_value()) << first_saved.error();
  ASSERT_TRUE(second_saved.has_value()) << second_saved.error();
  const fs::path first_path = json::parse(*first_saved).get<std::string>();
  const fs::path second_path = json::parse(*second_saved).get<std::string>();
  EXPECT_EQ(first_path.parent_path(), out());
  EXPECT_EQ(second_path.parent_path(), linked);
  EXPECT_NE(first_path.filename(), second_path.filename());
  // Compared whole but not printed: a mixed file is megabytes of noise.
  EXPECT_TRUE(read_file(first_path) == first);
  EXPECT_TRUE(read_file(second_path) == second);
  EXPECT_EQ(folder_entries(out()), (std::vector<std::string>{"отчёт (2).pdf", "отчёт.pdf"}));
}

// The chosen folder moved while the file arrives, alone or with another folder, or a link to
// one, put in its place that holds a file of the same name: the reply names the path where the
// saved file is, never the other folder's file nor a path that leads nowhere.
TEST_F(SafeTransferTest, DownloadRepliesWhereTheFileIsWhenItsFolderMoved) {
  const std::string plain = pattern(kMiB + 3);
  const std::string stored = sealed(plain, safe_seed.master);
  const std::int64_t node = plant_file(root(), "note.txt", stored);
  const fs::path moved = dir.path() / "moved";
  const fs::path decoy = dir.path() / "decoy";
  fs::create_directory(decoy);
  std::ofstream(decoy / "note.txt") << "other bytes";

  enum class Swap { Moved, LinkInItsPlace, FolderInItsPlace };
  for (const Swap swap : {Swap::Moved, Swap::LinkInItsPlace, Swap::FolderInItsPlace}) {
    const int kind = static_cast<int>(swap);
    fs::remove_all(out());
    fs::remove_all(moved);
    fs::create_directory(out());
    // The answer is held back, so that the folder moves while the download waits for it.
    const auto asked = server.request_count("GET /nodes/{id}/download");
    server.add_fault({.method = "GET", .path_prefix = "/nodes/", .action = devserver::FaultAction::Delay,
                      .delay = std::chrono::milliseconds(2000)});
    auto reply = start("safe_download", download_args(node, "note.txt", static_cast<std::int64_t>(stored.size()),
                                                      out().string()));
    while (server.request_count("GET /nodes/{id}/download") == asked) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::rename(out(), moved);
    if (swap == Swap::LinkInItsPlace) fs::create_directory_symlink(decoy, out());
    if (swap == Swap::FolderInItsPlace) {
      fs::create_directory(out());
      std::ofstream(out() / "note.txt") << "other bytes";
    }

    const CommandReply saved = reply.get();
    ASSERT_TRUE(saved.has_value()) << saved.error() << " " << kind;
    const fs::path path = json::parse(*saved).get<std::string>();
    EXPECT_EQ(path, fs::canonical(moved) / "note.txt") << kind;
    // Compared whole but not printed: a wrong file would be a megabyte of noise.
    EXPECT_TRUE(read_file(path) == plain) << kind;
    EXPECT_EQ(read_file(decoy / "note.txt"), "other bytes") << kind;
  }
}

// The chosen folder on exFAT through its FUSE driver (a USB stick, as a cloud mount or sshfs
// may be), which has neither hard links nor a rename that refuses to replace: the download
// lands, numbered past a file of its name as anywhere, and leaves no part file.
TEST_F(SafeTransferTest, DownloadLandsInAFuseFolderWithoutHardLinks) {
  auto mounted = test::Mount::exfat(dir.path() / "stick.img", out(), ::geteuid(), ::getegid());
  if (!mounted) GTEST_SKIP() << mounted.error();
  const std::string stored = sealed("the note", safe_seed.master);
  const std::int64_t node = plant_file(root(), "note.txt", stored);
  std::ofstream(out() / "note.txt") << "mine";
  for (const std::string saved_as : {"note (2).txt", "note (3).txt"}) {
    EXPECT_EQ(download(node, "note.txt", static_cast<std::int64_t>(stored.size())), json((out() / saved_as).string()));
    EXPECT_EQ(read_file(out() / saved_as), "the note");
  }
  EXPECT_EQ(read_file(out() / "note.txt"), "mine");
  EXPECT_EQ(folder_entries(out()), (std::vector<std::string>{"note (2).txt", "note (3).txt", "note.txt"}));
}

// A final move that fails for real: a FUSE folder that refuses renames, on exFAT, where no
// hard link can stand in. The download fails with the system's reason, and the decrypted part
// file does not stay behind (exFAT's driver lets a file removed while open go once it is
// closed: the download's hold on it ends with the download).
TEST_F(SafeTransferTest, AFailedFinalMoveLeavesNoPartFile) {
  const fs::path stick = dir.path() / "stick";
  fs::create_directory(stick);
  auto mounted = test::Mount::exfat(dir.path() / "stick.img", stick, ::geteuid(), ::getegid());
  if (!mounted) GTEST_SKIP() << mounted.error();
  auto refusing = test::Mount::refusing_renames(stick, out());
  if (!refusing) GTEST_SKIP() << refusing.error();
  const std::string stored = sealed("the note", safe_seed.master);
  const std::int64_t node = plant_file(root(), "note.txt", stored);
  EXPECT_EQ(download(node, "note.txt", static_cast<std::int64_t>(stored.size())),
            std::unexpected(std::string("Operation not permitted")));
  EXPECT_TRUE(eventually([&] { return folder_entries(stick).empty(); }, [] {})) << ::testing::PrintToString(folder_entries(stick));
}

// Only regular files are read for an upload: a pipe, a device or a folder fails with its name
// and the reason before anything is asked of the server for it, and a pipe never holds the
// task. A link to a file is followed, as the user chose it.
TEST_F(SafeTransferTest, UploadReadsOnlyRegularFiles) {
  const fs::path pipe = local() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(local() / "folder");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(local() / "folder").string(), "folder: Is a directory"},
      {"/dev/null", "null: Это не обычный файл"},
      {pipe.string(), "pipe: Это не обычный файл"},
  };
  for (const auto& c : cases) {
    auto reply = start("safe_upload", {{"folderId", root()}, {"paths", {c.path}}});
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << " holds the task";
      // A writer that comes and goes lets the reading side go on.
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const CommandReply got = reply.get();
    EXPECT_EQ(got.has_value() ? "replied " + *got : got.error(), c.error) << c.path;
  }
  EXPECT_EQ(server.request_count("POST /uploads"), 0);
  EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{}));

  fs::create_symlink(make_local("real.txt", "by link"), local() / "link.txt");
  EXPECT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", {(local() / "link.txt").string()}}}), json(1));
  EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"link.txt", "by link"}}));
}

// A folder that is not a full path is refused before anything is asked of the server.
TEST_F(SafeTransferTest, DownloadRefusesAFolderThatIsNotAFullPath) {
  const std::string stored = sealed("text", safe_seed.master);
  const std::int64_t node = plant_file(root(), "note.txt", stored);
  const auto before = server.request_counts();
  for (const std::string folder : {"out", "./out", "", "../out/"}) {
    EXPECT_EQ(call("safe_download", download_args(node, "note.txt", static_cast<std::int64_t>(stored.size()), folder)),
              std::unexpected(std::string("Папка должна быть указана полным путём")))
        << folder;
  }
  EXPECT_EQ(server.request_counts(), before);
  EXPECT_EQ(folder_entries(out()), std::vector<std::string>());
}

// The system reads a path only up to a NUL: a file to upload or a folder to save in whose text
// holds one would read another file, or write into another folder, than the one sent. Such a
// file ends its batch as a file that cannot be opened does, named, after the files before it
// went up; such a folder is refused before anything is asked of the server.
TEST_F(SafeTransferTest, PathsHoldingNulAreRefusedBeforeTheyAreRead) {
  using namespace std::string_literals;
  const std::string refusal = "Путь содержит недопустимый символ";
  const std::string stored = sealed("text", safe_seed.master);
  const std::int64_t node = plant_file(root(), "note.txt", stored);

  const std::string secret = make_local("secret.txt", "not to be sent");
  const std::vector<std::string> paths = {make_local("one.txt", "1"), secret + "\0/decoy.txt"s,
                                          make_local("three.txt", "3")};
  EXPECT_EQ(call("safe_upload", {{"folderId", root()}, {"paths", paths}}).error(), "decoy.txt: " + refusal);
  EXPECT_EQ(stored_files(), (std::map<std::string, std::string>{{"note.txt", "text"}, {"one.txt", "1"}}));

  const auto before = server.request_counts();
  EXPECT_EQ(call("safe_download", download_args(node, "note.txt", static_cast<std::int64_t>(stored.size()),
                                                out().string() + "\0/elsewhere"s)),
            std::unexpected(refusal));
  EXPECT_EQ(server.request_counts(), before);
  EXPECT_EQ(folder_entries(out()), std::vector<std::string>());
}

// A page that loads while transfers run reads them under way, and then each one's outcome, as
// the reply of `safe_transfers` and as the event "safe_transfers", which always carries the
// record as it stands; an outcome stays until a page has taken it.
TEST_F(SafeTransferTest, TransfersUnderWayAndTheirOutcomesAreKeptUntilTaken) {
  const std::string plain = pattern(kMiB + 5);
  const std::string stored = sealed(plain, safe_seed.master);
  const std::int64_t node = plant_file(root(), "архив фото.bin", stored);
  server.add_fault({.method = "GET", .path_prefix = "/nodes/" + std::to_string(node) + "/download",
                    .action = devserver::FaultAction::Hold, .cut_after = 72});
  const auto record = [&] { return call("safe_transfers").value(); };
  const auto last_event = [&] { return json::parse(desktop.payloads("safe_transfers").back()); };

  auto downloaded = start("safe_download", download_args(node, "архив фото.bin", static_cast<std::int64_t>(stored.size()),
                                                         out().string()));
  ASSERT_TRUE(eventually([&] { return !record()["under_way"].empty(); }, [] {}));
  const json under_way = record()["under_way"];
  ASSERT_EQ(under_way.size(), 1u);
  const json first = under_way[0];
  EXPECT_EQ(first["kind"], "download");
  EXPECT_EQ(first["node_id"], node);
  EXPECT_EQ(first["name"], "архив фото.bin");
  EXPECT_EQ(first["folder"], out().string());
  EXPECT_TRUE(first["started"].is_number_integer());
  EXPECT_EQ(record()["ended"], json::array());
  EXPECT_EQ(last_event(), record());

  // An upload that fails ends while the download is still held.
  const auto failed = call("safe_upload", {{"folderId", root()}, {"paths", {(local() / "gone.txt").string()}}});
  ASSERT_FALSE(failed.has_value());
  server.release_held();
  const CommandReply saved = downloaded.get();
  ASSERT_TRUE(saved.has_value()) << saved.error();

  const json ended = record();
  EXPECT_EQ(ended["under_way"], json::array());
  ASSERT_EQ(ended["ended"].size(), 2u);
  const json upload = ended["ended"][0];
  EXPECT_EQ(upload["kind"], "upload");
  EXPECT_EQ(upload["folder_id"], root());
  EXPECT_EQ(upload["paths"], json::array({(local() / "gone.txt").string()}));
  EXPECT_EQ(upload["reply"], nullptr);
  EXPECT_EQ(upload["error"], failed.error());
  const json download = ended["ended"][1];
  EXPECT_EQ(download["id"], first["id"]);
  EXPECT_EQ(download["reply"], json::parse(*saved));
  EXPECT_EQ(download["error"], nullptr);
  EXPECT_EQ(last_event(), ended);
  EXPECT_TRUE(read_file(json::parse(*saved).get<std::string>()) == plain);

  // Taken once shown; an id taken already, or never given, changes nothing.
  EXPECT_EQ(call("safe_transfer_seen", {{"id", download["id"]}}), json(nullptr));
  EXPECT_EQ(record()["ended"], json::array({upload}));
  const std::size_t sent = desktop.payloads("safe_transfers").size();
  EXPECT_EQ(call("safe_transfer_seen", {{"id", download["id"]}}), json(nullptr));
  EXPECT_EQ(call("safe_transfer_seen", {{"id", -1}}), json(nullptr));
  EXPECT_EQ(desktop.payloads("safe_transfers").size(), sent);
  EXPECT_EQ(call("safe_transfer_seen", {{"id", upload["id"]}}), json(nullptr));
  EXPECT_EQ(record(), json::parse(R"({"under_way":[],"ended":[]})"));
  EXPECT_EQ(last_event(), record());
}

}  // namespace
}  // namespace orvella::test
