#include "engine_fixture.hpp"

#include "engine/wake.hpp"

#include <chrono>

namespace orvella::test {
namespace {

using namespace std::chrono_literals;

using SharedTest = EngineTest;

TEST_F(SharedTest, EverySetterPublishesOneWholeRecord) {
  update_status(shared(), [](Status& s) {
    s.state = "error";
    s.message = "Ошибка синхронизации";
    s.detail = "Папка /x недоступна";
  });
  set_status_folder(shared(), "/home/u/Orvella");
  set_status_paused(shared(), false);
  clear_status_company(shared());
  clear_status_company(shared());  // no change, still an event
  set_status_company(shared(), "ООО Ромашка");

  auto payloads = desktop_.payloads("status");
  ASSERT_EQ(payloads.size(), 6u);
  // set_status_folder keeps the previous detail; resuming clears it at once.
  EXPECT_NE(payloads[1].find(R"("state":"syncing","message":"Синхронизация","detail":"Папка /x недоступна")"),
            std::string::npos);
  EXPECT_NE(payloads[1].find(R"("folder":"/home/u/Orvella")"), std::string::npos);
  EXPECT_NE(payloads[2].find(R"("state":"syncing","message":"Синхронизация","detail":"")"), std::string::npos);
  EXPECT_EQ(payloads[3], payloads[4]);
  EXPECT_NE(payloads[5].find(R"("company":"ООО Ромашка"})"), std::string::npos);

  std::lock_guard lock(shared().status_mutex);
  EXPECT_EQ(shared().status.company, "ООО Ромашка");
}

TEST_F(SharedTest, PausedSetsItsOwnTexts) {
  set_status_paused(shared(), true);
  std::lock_guard lock(shared().status_mutex);
  EXPECT_EQ(shared().status.state, "paused");
  EXPECT_EQ(shared().status.message, "Синхронизация на паузе");
}

TEST_F(SharedTest, WakesReachTheWorkerOnlyOnceTheSenderIsInstalled) {
  auto channel = WakeChannel::create();
  wake_engine(shared());
  EXPECT_FALSE(channel.receiver.recv_for(0ms));

  {
    std::lock_guard lock(shared().wake_mutex);
    shared().wake = channel.sender;
  }
  for (int i = 0; i < 3; ++i) wake_engine(shared());
  EXPECT_TRUE(channel.receiver.recv_for(0ms));
  EXPECT_EQ(channel.receiver.drain(), 2u);
  EXPECT_FALSE(channel.receiver.recv_for(1ms));
}

}  // namespace
}  // namespace orvella::test
