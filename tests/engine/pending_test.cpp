/*
 * Checks how collect_pending builds the list of missing items from the personal and company
 * stores. Entries are stored through put_missing. The tests check that only the topmost missing
 * item of a chain is listed, that items marked for restore are left out, and that both stores
 * merge into one list ordered by path bytes, with company paths placed under their top folder.
 */
#include "engine_fixture.hpp"

#include "engine/pending.hpp"
#include "store/sync_state.hpp"

namespace orvella::test {
namespace {

using PendingTest = EngineTest;

// Stores a file or folder entry and, unless missing is false, marks it with mark_entry(..., true,
// false), which is the state these tests treat as missing.
void put_missing(Store& store, const std::string& path, const std::string& kind, bool missing = true) {
  put_entry(store, path, 1, kind, std::nullopt, std::nullopt, 0, 0);
  if (missing) mark_entry(store, path, true, false);
}

TEST(ParentPath, IsTheTextBeforeTheLastSlash) {
  EXPECT_EQ(parent_path("a/b/c.txt"), "a/b");
  // A path with no slash has an empty parent.
  EXPECT_EQ(parent_path("top.txt"), "");
  EXPECT_EQ(parent_path("Отчёты/2023"), "Отчёты");
}

TEST_F(PendingTest, NoMissingEntriesGiveAnEmptyList) {
  put_missing(*shared().store, "a.txt", "file", false);
  EXPECT_TRUE(collect_pending(shared()).empty());
}

TEST_F(PendingTest, ListsTheTopmostMissingItemTestingOnlyTheParent) {
  Store& store = *shared().store;
  put_missing(store, "Отчёты", "folder");
  // Five hundred missing children of a missing folder add nothing to the list, because each one's
  // parent is missing.
  for (int i = 0; i < 500; ++i) put_missing(store, "Отчёты/f" + std::to_string(i), "file");
  put_missing(store, "Планы", "folder", false);
  put_missing(store, "Планы/2023", "folder", false);
  put_missing(store, "Планы/2023/план.xlsx", "file");
  // A missing, B not, c missing: both A and A/B/c are listed.
  put_missing(store, "A", "folder");
  put_missing(store, "A/B", "folder", false);
  put_missing(store, "A/B/c", "file");
  // Marked for restore: not listed.
  put_missing(store, "back.txt", "file");
  mark_entry(store, "back.txt", false, true);

  std::vector<PendingItem> want = {
      {"A", "folder"}, {"A/B/c", "file"}, {"Отчёты", "folder"}, {"Планы/2023/план.xlsx", "file"}};
  EXPECT_EQ(collect_pending(shared()), want);
}

TEST_F(PendingTest, SortsBothStoresByPathBytes) {
  put_missing(*shared().store, "a.txt", "file");
  put_missing(*shared().store, "B.txt", "file");
  put_missing(*shared().store, "a b", "file");
  put_missing(*shared().store, "a/b", "file");
  put_missing(*shared().store, "Яблоко", "file");
  put_missing(*shared().company_store, "Проект/смета.xlsx", "file");
  put_missing(*shared().company_store, "Архив", "folder");

  // Bytes decide: "B" before "a"; " " < "." < "/"; "Ф" (D0 A4) before "Я" (D0 AF), so the
  // company items fall between the personal ones.
  std::vector<PendingItem> want = {
      {"B.txt", "file"},
      {"a b", "file"},
      {"a.txt", "file"},
      {"a/b", "file"},
      {"Файлы компании/Архив", "folder"},
      {"Файлы компании/Проект/смета.xlsx", "file"},
      {"Яблоко", "file"},
  };
  EXPECT_EQ(collect_pending(shared()), want);
}

}  // namespace
}  // namespace orvella::test
