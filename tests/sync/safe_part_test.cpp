// A Safe download into the sync folder: its part file holds the decrypted file on its way and
// never travels to the disk, neither while the download runs nor after it was moved to its
// name; one that an earlier version of the program sent up stays on the disk only and is never
// listed as deleted on the computer.
#include "engine/pending.hpp"
#include "support/held_safe_download.hpp"
#include "support/part_names.hpp"
#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

using SafePartInSyncFolder = SyncScenario;

TEST_F(SafePartInSyncFolder, IsNeverUploadedNorListedAsDeleted) {
  write("kept.txt", "kept");
  synced();
  const std::string part = std::string(".") + HeldSafeDownload::kName + ".orvella-part";
  HeldSafeDownload held(server, *shared, kEmail, root);
  ASSERT_TRUE(held.under_way());

  synced();
  EXPECT_FALSE(server.node_at(personal(), part));
  held.finish();
  EXPECT_EQ(read(HeldSafeDownload::kName), held.plain());
  ASSERT_TRUE(sync().has_value());
  EXPECT_FALSE(server.node_at(personal(), part));
  const auto saved = server.node_at(personal(), HeldSafeDownload::kName);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(server.contents(saved->id) == held.plain());
  EXPECT_TRUE(collect_pending(*shared).empty());
  EXPECT_EQ(entries().count(part), 0u);
}

// The part file sent up by an earlier version of the program, recorded as synchronised or
// already as deleted on the computer (its download moved it to its name): it stays on the
// disk, is not brought back, and its entry goes without a trace in the pending list.
TEST_F(SafePartInSyncFolder, OneSentUpBeforeStaysOnTheDiskOnly) {
  const std::string part = ".отчёт.pdf.orvella-part";
  for (const bool listed_as_deleted : {false, true}) {
    const std::int64_t node = disk_write(part, "the first half");
    synced();
    const auto at_disk = server.node(node);
    put_entry(*shared->store, part, node, "file", at_disk->version_id, at_disk->sha256, at_disk->size, 1);
    if (listed_as_deleted) mark_entry(*shared->store, part, true, false);

    ASSERT_TRUE(sync().has_value());
    EXPECT_TRUE(collect_pending(*shared).empty()) << listed_as_deleted;
    EXPECT_EQ(entries().count(part), 0u) << listed_as_deleted;
    EXPECT_EQ(server.contents(node), "the first half") << listed_as_deleted;
    EXPECT_FALSE(fs::exists(at(part))) << listed_as_deleted;
    EXPECT_EQ(uploads() + downloads(), 0) << listed_as_deleted;
    synced();
  }
}

// In both directions a file at a Safe part file's name stays where it is; a folder of such a
// name travels, and so does a file whose name only looks like one. The computer's items are
// made in "up", the disk's in "down".
TEST_F(SafePartInSyncFolder, OnlyFilesAtItsNamesStayWhereTheyAre) {
  Tree on_computer;
  Tree on_disk;
  const auto expect = [&](const std::string& side, const std::string& path, const std::string& contents,
                          bool travels) {
    ((side == "up") ? on_computer : on_disk)[side + path] = contents;
    if (travels) ((side == "up") ? on_disk : on_computer)[side + path] = contents;
  };
  for (const std::string side : {"up", "down"}) {
    for (const std::string folder : {"", "/files", "/folders"}) expect(side, folder, kFolder, true);
  }
  for (const auto& c : kPartNames) {
    const std::string name = c.name;
    write("up/files/" + name, "file");
    write("up/folders/" + name + "/inner.txt", "inner");
    disk_write("down/files/" + name, "file");
    disk_write("down/folders/" + name + "/inner.txt", "inner");
    for (const std::string side : {"up", "down"}) {
      expect(side, "/files/" + name, "file", !c.download);
      expect(side, "/folders/" + name, kFolder, true);
      expect(side, "/folders/" + name + "/inner.txt", "inner", true);
    }
  }

  synced();
  EXPECT_EQ(local_tree(), on_computer);
  EXPECT_EQ(disk_tree(), on_disk);
  EXPECT_TRUE(collect_pending(*shared).empty());
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(uploads() + downloads(), 0);
}

}  // namespace
}  // namespace orvella::test
