// Every row of the file decisions as a scenario: a file "f.txt" in some state on each side,
// one cycle, then both trees, the transfers made and the stored entry.
#include <functional>

#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

// Where both sides hold different content for f.txt, the rows expect the disk's content to stay in
// f.txt and the local content under this name, on both sides.
const std::string kCopy = "f (конфликт, ПК …).txt";
// A row count equal to this skips that transfer check, for rows whose count is not pinned down.
constexpr int kAny = -1;

// One row of the decision table: the starting state, the change made before the cycle, and
// everything expected after that single cycle.
struct Row {
  const char* name;
  bool synced_first;  // "f.txt" = "base" on both sides and stored before the change
  std::function<void(SyncScenario&)> change;
  Tree local;
  Tree disk;
  int uploads;
  int downloads;
  bool entry;  // "f.txt" has an entry afterwards
};

class DecisionTable : public SyncScenario, public ::testing::WithParamInterface<Row> {};

// Each row: optionally sync "base" first, apply the change, run one cycle, then compare both
// trees, the transfer counts and whether f.txt keeps an entry.
TEST_P(DecisionTable, OneCycle) {
  const Row& row = GetParam();
  if (row.synced_first) {
    write("f.txt", "base");
    synced();
  }
  row.change(*this);
  auto done = sync();
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_EQ(local_tree(), row.local);
  EXPECT_EQ(disk_tree(), row.disk);
  if (row.uploads != kAny) {
    EXPECT_EQ(uploads(), row.uploads);
  }
  if (row.downloads != kAny) {
    EXPECT_EQ(downloads(), row.downloads);
  }
  const auto stored = entries();
  EXPECT_EQ(stored.contains("f.txt"), row.entry);
  // When an entry and a local file both remain, the entry must match the file's size and mtime. A
  // second cycle with reset counts then has to transfer nothing.
  if (row.entry && local_tree().contains("f.txt")) {
    // The entry describes what is on the computer now, so the next cycle has nothing to do.
    const auto& e = stored.at("f.txt");
    EXPECT_EQ(e.size, static_cast<std::int64_t>(fs::file_size(at("f.txt"))));
    EXPECT_EQ(e.mtime, local_mtime("f.txt"));
    EXPECT_FALSE(e.missing);
    server.reset_counts();
    ASSERT_TRUE(sync().has_value());
    EXPECT_EQ(uploads() + downloads(), 0);
  }
  // Neither check files nor part files stay behind.
  EXPECT_EQ(tree_of(root / ".orvella" / "tmp"), Tree{});
}

// Each row becomes one test named after the row's `name`.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(
        Row{"TouchedOnly", true, [](SyncScenario& s) { s.touch("f.txt"); }, {{"f.txt", "base"}},
            {{"f.txt", "base"}}, 0, 0, true},
        Row{"ChangedOnDisk", true, [](SyncScenario& s) { s.disk_write("f.txt", "disk v2"); },
            {{"f.txt", "disk v2"}}, {{"f.txt", "disk v2"}}, 0, 1, true},
        Row{"ChangedLocally", true, [](SyncScenario& s) { s.write("f.txt", "local v2"); },
            {{"f.txt", "local v2"}}, {{"f.txt", "local v2"}}, 1, 0, true},
        Row{"SameChangeOnBothSides", true,
            [](SyncScenario& s) {
              // Identical edits on both sides: nothing moves, and the entry is simply brought up
              // to date.
              s.write("f.txt", "same");
              s.disk_write("f.txt", "same");
            },
            {{"f.txt", "same"}}, {{"f.txt", "same"}}, 0, 0, true},
        Row{"DifferentChangesOnBothSides", true,
            [](SyncScenario& s) {
              // Conflicting edits give one upload (the copy) and one download (the disk's
              // version).
              s.write("f.txt", "mine");
              s.disk_write("f.txt", "theirs");
            },
            {{"f.txt", "theirs"}, {kCopy, "mine"}}, {{"f.txt", "theirs"}, {kCopy, "mine"}}, 1, 1, true},
        Row{"ChangedLocallyButDiskAnswers409", true,
            [](SyncScenario& s) {
              // The first upload answers 409. f.txt falls back to "base", and "mine" survives as a
              // conflict copy. The upload count is left open.
              s.write("f.txt", "mine");
              s.server.add_fault({"POST", "/uploads", devserver::FaultAction::Status, 1, 409, R"({"detail":"x"})"});
            },
            {{"f.txt", "base"}, {kCopy, "mine"}}, {{"f.txt", "base"}, {kCopy, "mine"}}, kAny, 1, true},
        Row{"DeletedLocally", true, [](SyncScenario& s) { s.remove("f.txt"); }, {}, {{"f.txt", "base"}}, 0, 0,
            true},
        Row{"DeletedLocallyChangedOnDisk", true,
            [](SyncScenario& s) {
              // A local deletion loses to a disk change, which is downloaded again.
              s.remove("f.txt");
              s.disk_write("f.txt", "disk v2");
            },
            {{"f.txt", "disk v2"}}, {{"f.txt", "disk v2"}}, 0, 1, true},
        Row{"DeletedOnDiskUnchangedLocally", true,
            [](SyncScenario& s) { ASSERT_TRUE(s.server.delete_node(s.disk_id("f.txt")).has_value()); }, {}, {}, 0,
            0, false},
        Row{"DeletedOnDiskChangedLocally", true,
            [](SyncScenario& s) {
              // A local edit to a file deleted on the disk stays only on the computer, unsent, and
              // loses its entry.
              s.write("f.txt", "mine");
              ASSERT_TRUE(s.server.delete_node(s.disk_id("f.txt")).has_value());
            },
            {{"f.txt", "mine"}}, {}, 0, 0, false},
        Row{"DeletedOnBothSides", true,
            [](SyncScenario& s) {
              s.remove("f.txt");
              ASSERT_TRUE(s.server.delete_node(s.disk_id("f.txt")).has_value());
            },
            {}, {}, 0, 0, false},
        Row{"NewOnDisk", false, [](SyncScenario& s) { s.disk_write("f.txt", "disk"); }, {{"f.txt", "disk"}},
            {{"f.txt", "disk"}}, 0, 1, true},
        Row{"NewLocally", false, [](SyncScenario& s) { s.write("f.txt", "mine"); }, {{"f.txt", "mine"}},
            {{"f.txt", "mine"}}, 1, 0, true},
        Row{"NewLocallyAnswered409", false,
            [](SyncScenario& s) {
              // A new file refused with 409 stays local only: one upload attempt and no entry.
              s.write("f.txt", "mine");
              s.server.add_fault({"POST", "/uploads", devserver::FaultAction::Status, 1, 409, R"({"detail":"x"})"});
            },
            {{"f.txt", "mine"}}, {}, 1, 0, false},
        Row{"BothWithoutEntrySameContent", false,
            [](SyncScenario& s) {
              s.write("f.txt", "same");
              s.disk_write("f.txt", "same");
            },
            {{"f.txt", "same"}}, {{"f.txt", "same"}}, 0, 0, true},
        Row{"BothWithoutEntryDifferentContent", false,
            [](SyncScenario& s) {
              s.write("f.txt", "mine");
              s.disk_write("f.txt", "theirs");
            },
            {{"f.txt", "theirs"}, {kCopy, "mine"}}, {{"f.txt", "theirs"}, {kCopy, "mine"}}, 1, 1, true},
        Row{"NoDiskDigestSameContent", false,
            [](SyncScenario& s) {
              // Without a disk digest, even identical content costs one download and no upload.
              s.write("f.txt", "same");
              ASSERT_TRUE(s.server.forget_sha256(s.disk_write("f.txt", "same")).has_value());
            },
            {{"f.txt", "same"}}, {{"f.txt", "same"}}, 0, 1, true},
        Row{"NoDiskDigestSameSizeOtherContent", false,
            [](SyncScenario& s) {
              // Without a digest, equal sizes ("mine!" and "yours", 5 bytes each) cost two
              // downloads. Different sizes, as in the next row (4 bytes against 6), cost one.
              s.write("f.txt", "mine!");
              ASSERT_TRUE(s.server.forget_sha256(s.disk_write("f.txt", "yours")).has_value());
            },
            {{"f.txt", "yours"}, {kCopy, "mine!"}}, {{"f.txt", "yours"}, {kCopy, "mine!"}}, 1, 2, true},
        Row{"NoDiskDigestOtherSize", false,
            [](SyncScenario& s) {
              s.write("f.txt", "mine");
              ASSERT_TRUE(s.server.forget_sha256(s.disk_write("f.txt", "theirs")).has_value());
            },
            {{"f.txt", "theirs"}, {kCopy, "mine"}}, {{"f.txt", "theirs"}, {kCopy, "mine"}}, 1, 1, true}),
    [](const ::testing::TestParamInfo<Row>& row_info) { return std::string(row_info.param.name); });

}  // namespace
}  // namespace orvella::test
