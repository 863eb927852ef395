// Injected faults, request and connection counters, and quick start and stop.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixture.hpp"

namespace orvella::devserver::test {
namespace {

using FaultsTest = ServerTest;
using Clock = std::chrono::steady_clock;

// Checks the dev server's injected faults and counters. A fault matches by method and a path
// prefix taken after /api/v1, and then answers with a set status and body, closes the connection,
// hangs, delays, or cuts or holds a download after some bytes. Once a fault's uses run out,
// requests behave normally again; the faults here that are added without a count affect only one
// request. The tests also cover per-route request counts, the connection count, and that stop and
// start stay quick with hanging requests or open keep-alive connections.
TEST_F(FaultsTest, StatusFaultAppliesToTheNextMatchingRequestsOnly) {
  // times = 2 limits the fault to two matching requests; /vault doesn't match the prefix and
  // passes through.
  server.add_fault({.method = "GET", .path_prefix = "/sync/", .times = 2, .status = 503, .body = R"({"detail":"busy"})"});
  EXPECT_EQ(call("GET", "/vault").first, 200);
  EXPECT_EQ(call("GET", "/sync/changes?since=0"), std::pair(503, json{{"detail", "busy"}}));
  // The prefix is compared after /api/v1, so this doubled path is an unknown route, answered 404
  // without using up the fault.
  EXPECT_EQ(call("GET", "/api/v1/sync/company/changes?since=0").first, 404);  // unknown route, not the fault
  // The company feed also starts with /sync/, so it takes the second use.
  EXPECT_EQ(call("GET", "/sync/company/changes?since=0").first, 503);
  EXPECT_EQ(call("GET", "/sync/changes?since=0").first, 200);
  // Requests answered by the fault count under their route as well: 2 for the personal feed and 1
  // for the company feed.
  EXPECT_EQ(server.request_count("GET /sync/changes"), 2);
  EXPECT_EQ(server.request_count("GET /sync/company/changes"), 1);
}

TEST_F(FaultsTest, CloseWithoutAnswer) {
  server.add_fault({.method = "POST", .path_prefix = "/folders", .action = FaultAction::Close});
  json body = {{"exist_ok", true}, {"name", "a"}, {"parent_id", nullptr}};
  // The connection closes without a response, so call reports -1.
  EXPECT_EQ(call("POST", "/folders", body).first, -1);
  // The fault fires before the request is handled, so no folder exists.
  EXPECT_FALSE(server.node_at(personal(), "a"));
  EXPECT_EQ(call("POST", "/folders", body).first, 200);
}

TEST_F(FaultsTest, HangUntilStopAndStopStaysQuick) {
  server.add_fault({.path_prefix = "/vault", .action = FaultAction::Hang});
  // A 200 ms read timeout turns the hang into a client failure; at least 150 ms must pass first.
  client->set_read_timeout(0, 200'000);
  auto t0 = Clock::now();
  EXPECT_EQ(call("GET", "/vault").first, -1);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));

  // A second request that hangs while the server stops.
  server.add_fault({.path_prefix = "/vault", .action = FaultAction::Hang});
  auto other = make_client(token);
  // The other client's Get blocks on the second hang fault on its own thread.
  std::thread waiting([&] { other->Get("/api/v1/vault"); });
  // The pause lets that request reach the server before stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t1 = Clock::now();
  // stop must finish within 500 ms even with that request hanging, and the join then returns
  // because the blocked Get ends.
  server.stop();
  EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(500));
  waiting.join();
}

TEST_F(FaultsTest, CutDownloadAfterSomeBytes) {
  std::string data(100'000, 'q');
  auto f = server.create_file(personal(), std::nullopt, "big", data).value();
  // cut_after = 1000 sends exactly 1000 bytes and then drops the connection, so the Get result is
  // false.
  server.add_fault({.method = "GET", .path_prefix = "/nodes/", .action = FaultAction::Cut, .cut_after = 1000});
  std::string path = "/api/v1/nodes/" + std::to_string(f) + "/download";
  std::string received;
  auto res = client->Get(path.c_str(), [&](const char* d, std::size_t n) {
    received.append(d, n);
    return true;
  });
  EXPECT_FALSE(res);
  EXPECT_EQ(received.size(), 1000u);
  // The cut fault was used once, so the repeat download returns the whole content.
  auto whole = client->Get(path.c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, data);
}

// A held download sends its first bytes, waits for the release however long, then the rest;
// a stop ends a held one instead.
TEST_F(FaultsTest, HoldDownloadAfterSomeBytesUntilReleased) {
  std::string data(300'000, 'h');
  // The marked byte lies past the hold point, so the final comparison covers the bytes sent after
  // it.
  data[200'000] = 'x';
  auto f = server.create_file(personal(), std::nullopt, "big", data).value();
  const std::string path = "/api/v1/nodes/" + std::to_string(f) + "/download";
  // The first pass releases the hold and the second stops the server; the fault is added anew in
  // each pass.
  for (const bool released : {true, false}) {
    server.add_fault({.method = "GET", .path_prefix = "/nodes/", .action = FaultAction::Hold, .cut_after = 100'000});
    std::mutex mutex;
    std::condition_variable grew;
    std::string received;
    auto other = make_client(token);
    std::thread fetching([&] {
      (void)other->Get(path.c_str(), [&](const char* d, std::size_t n) {
        // The callback runs on the fetching thread, so the mutex guards received, which the main
        // thread reads.
        std::lock_guard lock(mutex);
        received.append(d, n);
        grew.notify_all();
        return true;
      });
    });
    {
      std::unique_lock lock(mutex);
      // Waiting for at least 100,000 bytes and then checking for exactly 100,000 proves the
      // transfer stops at cut_after.
      grew.wait(lock, [&] { return received.size() >= 100'000; });
      EXPECT_EQ(received.size(), 100'000u);
    }
    if (released) {
      server.release_held();
    } else {
      server.stop();
    }
    fetching.join();
    // Released gives the full content; stop leaves the download short.
    EXPECT_EQ(received == data, released);
  }
}

TEST_F(FaultsTest, DelayThenAnswer) {
  server.add_fault({.path_prefix = "/vault", .action = FaultAction::Delay, .delay = std::chrono::milliseconds(150)});
  auto t0 = Clock::now();
  // A delay still ends in a normal 200 answer.
  EXPECT_EQ(call("GET", "/vault").first, 200);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
}

TEST_F(FaultsTest, CountsConnectionsAndEndpoints) {
  // Counters restart from zero here, so only the requests below count.
  server.reset_counts();
  for (int i = 0; i < 3; ++i) call("GET", "/vault");
  // The request is counted under the route template with {id}, whatever its outcome.
  call("PATCH", "/nodes/5", {{"name", "x"}});
  // The four calls share the fixture's kept-alive connection, so only one is counted.
  EXPECT_EQ(server.connection_count(), 1);  // one kept-alive connection
  auto second = make_client(token);
  second->Get("/api/v1/vault");
  EXPECT_EQ(server.connection_count(), 2);
  // The vault count is the three calls plus the second client's one.
  EXPECT_EQ(server.request_counts(),
            (std::map<std::string, std::int64_t>{{"GET /vault", 4}, {"PATCH /nodes/{id}", 1}}));
}

TEST(DevServerLifecycle, StartsAndStopsQuickly) {
  auto t0 = Clock::now();
  // Twenty start, connect and destroy cycles must take under two seconds in total, each leaving a
  // kept-alive connection open when the server goes out of scope.
  for (int i = 0; i < 20; ++i) {
    DevServer server;
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
    httplib::Client c("127.0.0.1", server.port());
    c.set_keep_alive(true);
    // The Result is true because a response arrived, even though it is a 401 without a token.
    ASSERT_TRUE(c.Get("/api/v1/vault"));  // 401, and the connection stays open
  }
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orvella::devserver::test
