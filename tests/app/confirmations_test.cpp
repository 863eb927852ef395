// Deletion on the disk through a confirmation, against the reference server.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/confirmations.hpp"
#include "command_fixture.hpp"
#include "store/sync_state.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;

class ConfirmationTest : public CommandTest {
 protected:
  static devserver::TreeKey tree(bool company) {
    return company ? devserver::TreeKey::of_company("Acme") : devserver::TreeKey::personal(kEmail);
  }
  Store& store(bool company) { return company ? *shared().company_store : *shared().store; }

  // A file on the server's tree, in folders made there as needed, pulled into the matching store
  // with an entry at its path, as a pass leaves a synced file; gives the node id.
  std::int64_t file(bool company, const std::string& store_path) {
    std::optional<std::int64_t> parent;
    std::size_t begin = 0;
    for (std::size_t slash; (slash = store_path.find('/', begin)) != std::string::npos; begin = slash + 1) {
      const auto there = server.node_at(tree(company), store_path.substr(0, slash));
      parent = there ? there->id : server.create_folder(tree(company), parent, store_path.substr(begin, slash - begin)).value();
    }
    const auto id = server.create_file(tree(company), parent, store_path.substr(begin), "x");
    EXPECT_TRUE(id.has_value());
    pulled(company);
    put_entry(store(company), store_path, *id, "file", server.node(*id)->version_id, std::nullopt, 1, 1);
    return *id;
  }
  // The server's whole tree into the store, with its cursor (and the company's scope).
  void pulled(bool company) {
    std::vector<SyncNode> nodes;
    for (const auto& node : server.live_nodes(tree(company))) {
      nodes.push_back({node.id, node.parent_id, node.folder ? "folder" : "file", node.name, node.size, node.version_id,
                       node.sha256, false});
    }
    apply_changes(store(company), nodes, server.sequence(tree(company)));
    if (company) set_config(store(company), "scope", "1");
  }
  bool live(std::int64_t id) { return !server.node(id)->deleted; }
  std::int64_t confirmations_asked() { return server.request_count("POST /confirmations"); }
  std::expected<json, std::string> remove(const std::vector<std::string>& paths) { return call("delete_remote", {{"paths", paths}}); }
};

TEST_F(ConfirmationTest, ChecksRunInOrderBeforeTheServerIsAsked) {
  log_in();
  const std::optional<Api> api = std::exchange(shared().api, std::nullopt);
  file(false, "mine.txt");
  file(false, "Файлы компании 2");
  file(true, "shared.txt");

  // Logged out, and no path has an entry: nothing to delete, even for a mix.
  EXPECT_EQ(remove({"gone.txt", "Файлы компании/gone.txt"}).error(), "Нечего удалять");
  EXPECT_EQ(remove({}).error(), "Нечего удалять");
  EXPECT_EQ(remove({"mine.txt", "other.txt", "Файлы компании/shared.txt"}).error(),
            "Удаляйте свои файлы и файлы компании по отдельности");
  // An own folder whose name begins with the company folder's name counts as company here.
  EXPECT_EQ(remove({"Файлы компании 2", "mine.txt"}).error(), "Удаляйте свои файлы и файлы компании по отдельности");
  EXPECT_EQ(remove({"mine.txt"}).error(), "Требуется вход");
  EXPECT_EQ(confirmations_asked(), 0);

  shared().api = api;
  for (const std::vector<std::string>& accepted :
       {std::vector<std::string>{"Файлы компании 2"}, {"Файлы компании/shared.txt", "Файлы компании/x", "Файлы компании"},
        {"mine.txt"}}) {
    const auto reply = remove(accepted);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ((*reply)["state"], "pending");
  }
  EXPECT_EQ(confirmations_asked(), 3);

  // A server refusal is shown as its text.
  server.add_fault({.method = "POST", .path_prefix = "/confirmations", .status = 403, .body = R"({"detail":"Нет прав"})"});
  EXPECT_EQ(remove({"mine.txt"}).error(), "Нет прав");
}

TEST_F(ConfirmationTest, WholeConfirmationDeletesOnlyTheFoundItems) {
  log_in();
  const auto a = file(false, "a.txt");
  const auto b = file(false, "b.txt");
  const auto untouched = file(false, "c.txt");

  auto started = remove({"a.txt", "missing.txt", "b.txt"});
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string id = (*started)["id"];
  EXPECT_EQ((*started)["required"], json({"password", "email"}));
  EXPECT_EQ(wakes(), 0u);

  auto answer = [&](const char* factor, const std::string& code) {
    return call("submit_factor", {{"id", id}, {"factor", factor}, {"code", code}});
  };
  EXPECT_EQ(answer("password", "wrong").error(), "Неверный код");
  auto pending = answer("password", kPassword);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ((*pending)["state"], "pending");
  EXPECT_EQ((*pending)["done"], json({"password"}));
  EXPECT_EQ(wakes(), 0u);
  EXPECT_TRUE(live(a));

  auto completed = answer("email", devserver::kEmailCode);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ((*completed)["state"], "completed");
  EXPECT_EQ(wakes(), 1u);
  EXPECT_FALSE(live(a));
  EXPECT_FALSE(live(b));
  EXPECT_TRUE(live(untouched));
}

// A file written again on the computer while its deletion waits for codes: once a pass has
// taken it back, before the page has heard of it, the next code withdraws the confirmation
// instead of answering it, and the disk keeps the file.
TEST_F(ConfirmationTest, AFileWrittenAgainIsNotDeletedByTheNextCode) {
  log_in();
  const auto back = file(false, "Работа/смета.txt");
  const auto other = file(false, "Работа/план.txt");
  for (const char* path : {"Работа/смета.txt", "Работа/план.txt"}) mark_entry(*shared().store, path, true, false);
  auto started = remove({"Работа/смета.txt", "Работа/план.txt"});
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string id = (*started)["id"];
  auto answer = [&](const char* factor, const std::string& code) {
    return call("submit_factor", {{"id", id}, {"factor", factor}, {"code", code}});
  };
  ASSERT_TRUE(answer("password", kPassword).has_value());

  mark_entry(*shared().store, "Работа/смета.txt", false, false);  // the pass took it back
  const std::string text = "«Работа/смета.txt» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = answer("email", devserver::kEmailCode);
    ASSERT_FALSE(refused.has_value()) << refused->dump();
    EXPECT_EQ(refused.error(), text);
  }
  EXPECT_EQ(server.request_count("POST /confirmations/{id}/factors"), 1);
  EXPECT_TRUE(live(back));
  EXPECT_TRUE(live(other));
  EXPECT_EQ(wakes(), 0u);

  // Withdrawn on the server too: a code sent there ends nothing. The page, withdrawing on its
  // own, hears nothing more.
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));
  auto after = answer("email", devserver::kEmailCode);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ((*after)["state"], "failed");
  EXPECT_TRUE(live(back));
}

TEST_F(ConfirmationTest, SubmitAndCancelNeedALogin) {
  EXPECT_EQ(call("submit_factor", {{"id", "x"}, {"factor", "password"}, {"code", "1"}}).error(), "Требуется вход");
  EXPECT_EQ(call("cancel_confirmation", {{"id", "x"}}), json(nullptr));

  log_in();
  file(false, "a.txt");
  auto started = remove({"a.txt"});
  ASSERT_TRUE(started.has_value());
  const std::string id = (*started)["id"];
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));
  auto after = call("submit_factor", {{"id", id}, {"factor", "password"}, {"code", kPassword}});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["state"], "failed");
  EXPECT_EQ(wakes(), 0u);

  // Failures of the cancel itself are dropped too.
  EXPECT_EQ(call("cancel_confirmation", {{"id", "unknown/../id"}}), json(nullptr));
  server.stop();
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));
  EXPECT_TRUE(call("submit_factor", {{"id", id}, {"factor", "email"}, {"code", "1"}}).error().starts_with(
      "Нет связи с сервером: "));
}

// Cancelling replies null, also after a reset of the stores, which forgets the open deletions: a
// logout, another sync folder, a login to another account. Nothing is said about the items of a
// forgotten deletion, whose entries are gone: a.txt is still on the disk.
TEST_F(ConfirmationTest, CancelRepliesNullAlsoAfterAReset) {
  devserver::AccountSeed bob;
  bob.email = "bob@example.test";
  bob.password = "bob-secret";
  server.add_account(bob);
  const std::vector<std::pair<std::string, std::function<void()>>> resets = {
      {"logout", [&] { ASSERT_TRUE(call("logout").has_value()); }},
      {"another folder", [&] { ASSERT_TRUE(call("set_folder", {{"folder", (dir.path() / "Другая").string()}}).has_value()); }},
      {"another account",
       [&] {
         ASSERT_TRUE(
             call("login", {{"server", server.base_url()}, {"email", bob.email}, {"password", bob.password}}).has_value());
       }},
  };
  for (const auto& [name, reset] : resets) {
    SCOPED_TRACE(name);
    log_in();
    ASSERT_TRUE(call("set_folder", {{"folder", (dir.path() / "Облако").string()}}).has_value());
    const auto kept = file(false, "a.txt");
    mark_entry(*shared().store, "a.txt", true, false);
    const auto started = remove({"a.txt"});
    ASSERT_TRUE(started.has_value()) << started.error();
    const std::string id = (*started)["id"];
    EXPECT_EQ(call("cancel_confirmation", {{"id", "other"}}), json(nullptr));

    reset();
    {
      std::lock_guard lock(shared().confirmations_mutex);
      EXPECT_TRUE(shared().open_deletions.empty());
    }
    EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(nullptr));
    EXPECT_TRUE(live(kept));
    ASSERT_TRUE(server.delete_node(kept).has_value());
  }
}

// Another device changes what a deletion deletes between its first code and its last: a moved,
// renamed, deleted or newer file, or something new or changed inside a folder being deleted,
// withdraws the confirmation before the last code is sent, saying why, and the disk keeps
// everything. What changes nothing the user saw (a file deleted inside the folder, a change
// elsewhere) lets the deletion go on. The deletion holds a file and a folder of either tree.
struct DiskChange {
  std::string name{};
  bool company = false;
  // Made on the server: the nodes at these tree paths, when the deletion waits for its last code.
  std::function<void(devserver::DevServer&, const devserver::TreeKey&, const std::function<std::int64_t(const char*)>&)>
      change{};
  std::string why{};  // "gone" or "changed", of the item at `item`; empty: not withdrawn
  std::string item{};
};

void PrintTo(const DiskChange& c, std::ostream* out) { *out << c.name; }

class DiskChangeTest : public ConfirmationTest, public ::testing::WithParamInterface<DiskChange> {};

TEST_P(DiskChangeTest, TheLastCodeDeletesOnlyWhatTheUserSaw) {
  const DiskChange& c = GetParam();
  log_in();
  const std::string top = c.company ? "Файлы компании/" : "";
  const auto file_id = file(c.company, "Работа/смета.txt");
  const auto inner = file(c.company, "Архив/старое.txt");
  const auto archive = server.node_at(tree(c.company), "Архив")->id;
  put_entry(store(c.company), "Архив", archive, "folder", std::nullopt, std::nullopt, 0, 1);
  for (const char* path : {"Работа/смета.txt", "Архив"}) mark_entry(store(c.company), path, true, false);

  const auto started = remove({top + "Работа/смета.txt", top + "Архив"});
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string id = (*started)["id"];
  auto answer = [&](const char* factor, const std::string& code) {
    return call("submit_factor", {{"id", id}, {"factor", factor}, {"code", code}});
  };
  ASSERT_TRUE(answer("password", kPassword).has_value());
  c.change(server, tree(c.company), [&](const char* path) { return server.node_at(tree(c.company), path)->id; });
  const bool file_kept = live(file_id);  // not deleted by the other device

  const auto last = answer("email", devserver::kEmailCode);
  if (c.why.empty()) {
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ((*last)["state"], "completed");
    EXPECT_FALSE(live(file_id));
    EXPECT_FALSE(live(archive));
    return;
  }
  ASSERT_FALSE(last.has_value()) << last->dump();
  const std::string named = "«" + top + c.item + "»";
  EXPECT_EQ(last.error(), c.why == "gone" ? named + " уже удалили или переместили на диске. Удалять больше нечего."
                                          : named + " изменили на диске после того, как вы начали удаление. "
                                                    "Удаление отменено, на диске ничего не удалено.");
  EXPECT_EQ(server.request_count("POST /confirmations/{id}/factors"), 1);
  EXPECT_EQ(answer("email", devserver::kEmailCode).error(), last.error());
  EXPECT_EQ(server.request_count("POST /confirmations/{id}/factors"), 1);
  EXPECT_EQ(live(file_id), file_kept);
  EXPECT_TRUE(live(archive));
  EXPECT_TRUE(live(inner));
}

using Nodes = const std::function<std::int64_t(const char*)>&;
using devserver::DevServer;
using devserver::TreeKey;

INSTANTIATE_TEST_SUITE_P(
    FromAnotherDevice, DiskChangeTest,
    ::testing::Values(
        DiskChange{"Renamed", false, [](DevServer& s, const TreeKey&, Nodes at) { (void)s.rename_node(at("Работа/смета.txt"), "смета 2.txt"); },
                   "gone", "Работа/смета.txt"},
        DiskChange{"MovedInTheCompanyTree", true,
                   [](DevServer& s, const TreeKey&, Nodes at) { (void)s.move_node(at("Работа/смета.txt"), std::nullopt, "смета.txt"); },
                   "gone", "Работа/смета.txt"},
        DiskChange{"ItsFolderRenamed", false, [](DevServer& s, const TreeKey&, Nodes at) { (void)s.rename_node(at("Работа"), "Работа 2"); },
                   "gone", "Работа/смета.txt"},
        DiskChange{"Deleted", false, [](DevServer& s, const TreeKey&, Nodes at) { (void)s.delete_node(at("Работа/смета.txt")); },
                   "gone", "Работа/смета.txt"},
        DiskChange{"NewVersion", false, [](DevServer& s, const TreeKey&, Nodes at) { (void)s.add_version(at("Работа/смета.txt"), "новое"); },
                   "changed", "Работа/смета.txt"},
        DiskChange{"NewVersionInTheCompanyTree", true,
                   [](DevServer& s, const TreeKey&, Nodes at) { (void)s.add_version(at("Работа/смета.txt"), "новое"); },
                   "changed", "Работа/смета.txt"},
        DiskChange{"NewFileInTheFolder", false,
                   [](DevServer& s, const TreeKey& key, Nodes at) { (void)s.create_file(key, at("Архив"), "новое.txt", "новое"); },
                   "changed", "Архив"},
        DiskChange{"NewVersionInTheFolder", false, [](DevServer& s, const TreeKey&, Nodes at) { (void)s.add_version(at("Архив/старое.txt"), "новое"); },
                   "changed", "Архив"},
        // Past a page of other changes: the feed is read on, and no further than needed.
        DiskChange{"RenamedAfterALongBacklog", false,
                   [](DevServer& s, const TreeKey& key, Nodes at) {
                     const auto elsewhere = s.create_folder(key, std::nullopt, "Прочее");
                     for (int i = 0; i < 700; ++i) (void)s.create_file(key, *elsewhere, "f" + std::to_string(i), "");
                     (void)s.rename_node(at("Работа/смета.txt"), "смета 2.txt");
                   },
                   "gone", "Работа/смета.txt"},
        DiskChange{"FileDeletedInTheFolder", false, [](DevServer& s, const TreeKey&, Nodes at) { (void)s.delete_node(at("Архив/старое.txt")); }},
        DiskChange{"ChangedElsewhere", false,
                   [](DevServer& s, const TreeKey& key, Nodes at) {
                     (void)s.create_file(key, at("Работа"), "план.txt", "план");
                     (void)s.create_file(key, std::nullopt, "Архив.txt", "");
                   }}),
    [](const auto& test) { return test.param.name; });

// Without an answer from the disk nothing is sent: the code is refused with the failure and can
// be given again once the disk answers.
TEST_F(ConfirmationTest, NoCodeIsSentWhileTheDiskCannotBeAsked) {
  log_in();
  const auto id_of_file = file(false, "a.txt");
  const auto started = remove({"a.txt"});
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string id = (*started)["id"];
  auto answer = [&](const char* factor, const std::string& code) {
    return call("submit_factor", {{"id", id}, {"factor", factor}, {"code", code}});
  };
  ASSERT_TRUE(answer("password", kPassword).has_value());
  // Every try of the client's: a request on a connection that was closed is sent again once.
  server.add_fault({.method = "GET", .path_prefix = "/sync/changes", .action = devserver::FaultAction::Close, .times = 10});
  const auto refused = answer("email", devserver::kEmailCode);
  ASSERT_FALSE(refused.has_value()) << refused->dump();
  EXPECT_TRUE(refused.error().starts_with("Нет связи с сервером: ")) << refused.error();
  EXPECT_EQ(server.request_count("POST /confirmations/{id}/factors"), 1);
  EXPECT_TRUE(live(id_of_file));

  server.clear_faults();
  const auto completed = answer("email", devserver::kEmailCode);
  ASSERT_TRUE(completed.has_value()) << completed.error();
  EXPECT_EQ((*completed)["state"], "completed");
  EXPECT_FALSE(live(id_of_file));
}

}  // namespace
}  // namespace orvella::test
