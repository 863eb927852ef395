// The state databases commit without waiting for the disk, so a power cut may lose the last
// commits (never more than a tail of the write-ahead log). These scenarios cut the log of a
// real cycle at several points, open the state as it would be found after the cut, and run the
// cycle again: what was lost is derived again from the folder and the disk, nothing is sent or
// fetched again, and a file that differs keeps both versions.
#include "sync_harness.hpp"

namespace orvella::test {
namespace {

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class PowerCut : public SyncScenario {
 protected:
  // One cycle that downloads, uploads and adopts, with the database file and its log taken
  // before and after it.
  void SetUp() override {
    SyncScenario::SetUp();
    disk_write("kept.txt", "kept");
    disk_write("changed-on-disk.txt", "v1");
    write("changed-here.txt", "v1 here");
    synced();

    disk_write("new-on-disk.txt", "from the disk");
    disk_write("changed-on-disk.txt", "v2");
    write("new-here.txt", "from here");
    write("changed-here.txt", "v2 here");

    const fs::path db = temp.path() / "state.db";
    db_before = file_bytes(db);
    wal_before = file_bytes(fs::path(db.string() + "-wal"));
    synced();
    wal_after = file_bytes(fs::path(db.string() + "-wal"));
    // Nothing was copied into the database file: all the cycle wrote is in the log.
    ASSERT_EQ(file_bytes(db), db_before);
    ASSERT_TRUE(wal_after.starts_with(wal_before));
    ASSERT_GT(wal_after.size(), wal_before.size());
    synced_tree = local_tree();
    ASSERT_EQ(synced_tree, disk_tree());
    synced_entries = entries();
  }

  // The state as found after a power cut that kept the first `kept` bytes of the log.
  void open_cut_state(std::size_t kept) {
    const fs::path folder = temp.path() / ("cut-" + std::to_string(kept));
    fs::create_directories(folder);
    write_bytes(folder / "state.db", db_before);
    write_bytes(folder / "state.db-wal", wal_after.substr(0, kept));
    auto store = open_store(folder / "state.db");
    auto company = open_store(folder / "company.db");
    ASSERT_TRUE(store && company);
    shared = std::make_unique<Shared>(desktop, std::move(*store), std::move(*company), api, Status{});
  }

  std::string db_before, wal_before, wal_after;
  Tree synced_tree;
  std::map<std::string, Entry> synced_entries;
};

TEST_F(PowerCut, LostCommitsAreDerivedAgainWithoutTransfers) {
  const std::size_t cuts[] = {wal_before.size(), wal_before.size() + (wal_after.size() - wal_before.size()) / 3,
                              wal_before.size() + 2 * (wal_after.size() - wal_before.size()) / 3, wal_after.size()};
  for (const std::size_t kept : cuts) {
    open_cut_state(kept);
    if (kept == wal_before.size()) {
      EXPECT_NE(entries(), synced_entries);  // the whole cycle is lost
    }
    auto done = sync();
    ASSERT_TRUE(done.has_value()) << kept << ": " << done.error().text;
    EXPECT_EQ(uploads(), 0) << kept;
    EXPECT_EQ(downloads(), 0) << kept;
    EXPECT_EQ(local_tree(), synced_tree) << kept;
    EXPECT_EQ(disk_tree(), synced_tree) << kept;
    EXPECT_EQ(entries(), synced_entries) << kept;
    server.reset_counts();
  }
}

TEST_F(PowerCut, AFileThatDiffersAfterTheCutKeepsBothVersions) {
  open_cut_state(wal_before.size());
  write("new-on-disk.txt", "changed here after the cut");
  synced();
  Tree expected = synced_tree;
  expected["new-on-disk (конфликт, ПК …).txt"] = "changed here after the cut";
  EXPECT_EQ(local_tree(), expected);
  EXPECT_EQ(disk_tree(), expected);
}

}  // namespace
}  // namespace orvella::test
