// The company tree: its pass runs in "Файлы компании" with the rights the company feed gives
// (top level never written, read-only top folders and read-only trees never written).
#include "sync/sync_harness.hpp"

namespace orvella::test {
namespace {

// Fixture for the company tree: its passes run under the folder "Файлы компании" below the same
// sync root that the personal tree uses, against the company store rather than the personal one.
class CompanyTree : public SyncScenario {
 public:
  devserver::TreeKey company() const { return devserver::TreeKey::of_company(kCompany); }
  fs::path company_root() const { return root / "Файлы компании"; }
  void write_company(const std::string& path, const std::string& contents) {
    write("Файлы компании/" + path, contents);
  }
  // Pulls the company feed first and returns its failure as is, so a test sees network errors
  // before any reconcile. The feed's `editable` flag chooses the area, and its `readonly` list
  // goes into the context. Reconcile therefore runs only inside the company subroot.
  std::expected<void, SyncError> sync_company() {
    auto info = pull_company_changes(*shared, api);
    if (!info) return std::unexpected(info.error());
    EXPECT_TRUE(info->has_value());
    const auto& company_info = info->value();
    auto company_tree = sync_root->subroot("Файлы компании", true);
    EXPECT_TRUE(company_tree.has_value());
    SyncContext context(*company_tree, company_info.editable ? SyncArea::CompanyEditable : SyncArea::CompanyReadOnly,
                        company_info.readonly, *shared, *shared->company_store, api);
    return reconcile(context);
  }
};

// The first pass brings the two top folders down, so the later writes land inside existing
// folders. Then top.txt at the top level stays local, the file below the read-only "Закрыто" stays
// local, and "Проект" takes both a file and a new nested folder.
TEST_F(CompanyTree, WritesOnlyBelowEditableTopFolders) {
  disk_dir("Проект", company());
  const auto closed = disk_dir("Закрыто", company());
  // Both rights are set before the first pass, because the pull in sync_company reads them from
  // the feed.
  server.set_company_editable(kCompany, true);
  server.set_company_readonly(kCompany, {closed});
  ASSERT_TRUE(sync_company().has_value());
  write_company("top.txt", "t");
  write_company("Проект/смета.xlsx", "s");
  write_company("Закрыто/секрет.txt", "x");
  write_company("Проект/новая/глубже.txt", "g");
  auto done = sync_company();
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_EQ(disk_tree(company()), (Tree{{"Закрыто", kFolder},
                                        {"Проект", kFolder},
                                        {"Проект/новая", kFolder},
                                        {"Проект/новая/глубже.txt", "g"},
                                        {"Проект/смета.xlsx", "s"}}));
  // The personal tree never takes the company folder.
  ASSERT_TRUE(sync().has_value());
  EXPECT_EQ(disk_tree(), Tree{});
}

// With the company not editable, the whole tree is download-only: the first pass fetches it, and
// local additions never reach the disk.
TEST_F(CompanyTree, AReadOnlyTreeIsOnlyDownloaded) {
  disk_write("Проект/план.txt", "p", company());
  server.set_company_editable(kCompany, false);
  ASSERT_TRUE(sync_company().has_value());
  EXPECT_EQ(tree_of(company_root()), (Tree{{"Проект", kFolder}, {"Проект/план.txt", "p"}}));
  write_company("Проект/моё.txt", "m");
  make_dir("Файлы компании/Проект/папка");
  // Counts are reset so that only the second pass is measured. The check below then covers both
  // file uploads and folder creation.
  server.reset_counts();
  ASSERT_TRUE(sync_company().has_value());
  EXPECT_EQ(uploads() + count("POST /folders"), 0);
  EXPECT_EQ(disk_tree(company()), (Tree{{"Проект", kFolder}, {"Проект/план.txt", "p"}}));
}

}  // namespace
}  // namespace orvella::test
