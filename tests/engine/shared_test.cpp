#include "engine_fixture.hpp"

#include "engine/wake.hpp"

#include <barrier>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Keeps the last event it was sent, as the page keeps the last record it receives.
class LastEventDesktop : public RecordingDesktop {
 public:
  void emit(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    last_ = std::move(payload);
  }
  std::string last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::string last_;
};

// Two writers change the record at the same moment, round after round: whichever thread gets
// the lock last, its record is the one the page receives last.
TEST_F(SharedTest, ThePageReceivesTheCurrentRecordLastWhateverTheWritersTiming) {
  LastEventDesktop page;
  Shared racing(page, open_store(dir_ / "racing.db").value(), open_store(dir_ / "racing-company.db").value(),
                std::nullopt, Status{});
  constexpr int kRounds = 3000;
  std::barrier step(3);
  const auto writer = [&](std::string_view name) {
    for (int round = 0; round < kRounds; ++round) {
      step.arrive_and_wait();
      update_status(racing, [&](Status& s) { s.detail = std::string(name) + std::to_string(round); });
      step.arrive_and_wait();
    }
  };
  std::jthread a(writer, "a"), b(writer, "b");
  std::vector<std::string> stale;  // what the page kept in the rounds it kept an older record
  for (int round = 0; round < kRounds; ++round) {
    step.arrive_and_wait();
    step.arrive_and_wait();
    std::string current;
    {
      std::lock_guard lock(racing.status_mutex);
      write_status_json(racing.status, current);
    }
    if (page.last() != current) stale.push_back(page.last());
  }
  EXPECT_TRUE(stale.empty()) << stale.size() << " rounds ended on an older record, the first " << stale.front();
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
