// Deletion on the disk through a confirmation, against the reference server.
#include <gtest/gtest.h>

#include "app/confirmations.hpp"
#include "command_fixture.hpp"
#include "store/sync_state.hpp"

namespace orvella::test {
namespace {

using nlohmann::json;

class ConfirmationTest : public CommandTest {
 protected:
  // A file on the server's tree and its entry in the matching store; gives the node id.
  std::int64_t file(bool company, const std::string& store_path) {
    const auto tree = company ? devserver::TreeKey::of_company("Acme") : devserver::TreeKey::personal(kEmail);
    const std::string name = store_path.substr(store_path.rfind('/') + 1);
    const auto id = server.create_file(tree, std::nullopt, name, "x");
    EXPECT_TRUE(id.has_value());
    put_entry(company ? *shared().company_store : *shared().store, store_path, *id, "file", std::nullopt,
              std::nullopt, 1, 1);
    return *id;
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
  // own, hears the same reason.
  EXPECT_EQ(call("cancel_confirmation", {{"id", id}}), json(text));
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

}  // namespace
}  // namespace orvella::test
