// The whole program without a display: orvella-devserver and orvella-headless run as processes;
// the test logs in with a code, chooses a folder, sees files travel both ways, a local deletion
// reach the pending list, restores it, backs a folder up and logs out — as the page would, over
// the bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/endpoints.hpp"
#include "api/upload.hpp"
#include "devserver.hpp"
#include "engine/local_scan.hpp"
#include "platform/unique_fd.hpp"
#include "store/backup_state.hpp"
#include "store/store.hpp"
#include "support/bridge_process.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/held_safe_download.hpp"
#include "support/test_support.hpp"
#include "updates/update_fixture.hpp"
#include "vault/names.hpp"
#include "vault/safe_file.hpp"
#include "vault_keys.hpp"

namespace orvella::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The demo account that `orvella-devserver --seed demo` creates.
constexpr const char* kEmail = "demo@orvella.test";
constexpr const char* kPassword = "demo-password";
constexpr const char* kCode = "123456";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HeadlessBridge, WholeProgramOverTheBridge) {
  TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path sync = home / "Orvella";
  fs::create_directories(home);

  Child devserver({ORVELLA_DEVSERVER_EXE, "--seed", "demo"}, {});
  const std::string address_line = devserver.line();
  ASSERT_TRUE(address_line.starts_with("address: ")) << address_line;
  const std::string server = address_line.substr(9);

  Child headless({ORVELLA_HEADLESS_EXE, "--credentials", "memory"},
                 {{"HOME", home.string()}, {"XDG_DATA_HOME", (root.path() / "data").string()}});
  const Bridge bridge = parse_listening(headless.line());
  ASSERT_GT(bridge.port, 0);

  httplib::Client client(bridge.host, bridge.port);
  client.set_read_timeout(30, 0);
  client.set_bearer_token_auth(bridge.token.c_str());
  auto invoke = [&](const std::string& cmd, json args = json::object()) {
    auto res = client.Post("/invoke", json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << cmd;
    return res ? json::parse(res->body) : json();
  };
  auto ok = [](const json& value) { return json{{"ok", true}, {"value", value}}; };
  auto sync_now = [&] { invoke("sync_now"); };

  // Without the token nothing is served.
  httplib::Client stranger(bridge.host, bridge.port);
  EXPECT_EQ(stranger.Post("/invoke", R"({"cmd":"state"})", "application/json")->status, 401);
  EXPECT_EQ(invoke("nope"), (json{{"ok", false}, {"error", "Command nope not found"}}));

  // Events from here on, collected by a listener until the bridge ends.
  std::mutex events_mutex;
  std::string events;
  std::thread listener([&] {
    httplib::Client stream(bridge.host, bridge.port);
    stream.set_bearer_token_auth(bridge.token.c_str());
    stream.set_read_timeout(60, 0);
    stream.Get("/events", [&](const char* data, std::size_t size) {
      std::lock_guard lock(events_mutex);
      events.append(data, size);
      return true;
    });
  });
  auto seen = [&](const std::string& text) {
    std::lock_guard lock(events_mutex);
    return events.find(text) != std::string::npos;
  };

  // Login: the code step first.
  EXPECT_EQ(invoke("state")["value"]["state"], "login");
  json login_args = {{"server", server}, {"email", kEmail}, {"password", kPassword}, {"totp", nullptr}};
  EXPECT_EQ(invoke("login", login_args), (json{{"ok", false}, {"error", "need_totp"}}));
  login_args["totp"] = kCode;
  EXPECT_EQ(invoke("login", login_args), ok(nullptr));
  EXPECT_TRUE(eventually([&] { return seen("event: status\ndata: {\"state\":\"setup\""); }, [] {}, 5s));

  // The folder.
  EXPECT_EQ(invoke("default_folder"), ok(sync.string()));
  EXPECT_EQ(invoke("set_folder", {{"folder", sync.string()}}), ok(nullptr));
  EXPECT_TRUE(fs::is_directory(sync));

  // A second device of the same account.
  const auto second = device_login(server, kEmail, kPassword, std::string(kCode), "second");
  ASSERT_TRUE(second.has_value());
  const Api other = new_api(server, second->token);
  auto on_disk = [&](const std::string& name) {
    const auto changes = get_changes(other, 0);
    if (!changes) return false;
    for (const SyncNode& node : changes->items) {
      if (node.name == name && !node.deleted && !node.parent_id) return true;
    }
    return false;
  };

  // A local file reaches the disk.
  std::ofstream(sync / "hello.txt") << "hello from the computer";
  EXPECT_TRUE(eventually([&] { return on_disk("hello.txt"); }, sync_now));

  // A change made on the disk by the other device reaches the folder.
  const fs::path upload = root.path() / "web.txt";
  std::ofstream(upload) << "hello from the web";
  const auto digest = file_sha256(upload);
  ASSERT_TRUE(digest.has_value());
  ASSERT_TRUE(upload_file(other, std::nullopt, "web.txt", upload, *digest, std::nullopt, true, {}).has_value());
  EXPECT_TRUE(eventually([&] { return read_file(sync / "web.txt") == "hello from the web"; }, sync_now));

  // A local deletion is listed as pending, not deleted on the disk.
  fs::remove(sync / "hello.txt");
  const json pending = json::array({{{"path", "hello.txt"}, {"kind", "file"}}});
  EXPECT_TRUE(eventually([&] { return invoke("state")["value"]["pending"] == pending; }, sync_now));
  EXPECT_TRUE(on_disk("hello.txt"));
  // The store holds the mark a moment before the cycle ends and publishes it.
  EXPECT_TRUE(eventually([&] { return seen("\"pending\":[{\"path\":\"hello.txt\",\"kind\":\"file\"}]"); },
                         [] {}, 5s));

  // Restore brings it back.
  EXPECT_EQ(invoke("restore", {{"paths", {"hello.txt"}}}), ok(nullptr));
  EXPECT_TRUE(eventually([&] { return read_file(sync / "hello.txt") == "hello from the computer"; }, sync_now));
  EXPECT_TRUE(eventually([&] { return invoke("state")["value"]["pending"] == json::array(); }, sync_now));

  // A local deletion confirmed on the disk: factors in order, a wrong code first; the next
  // cycle drops the pending item.
  fs::remove(sync / "web.txt");
  const json web_pending = json::array({{{"path", "web.txt"}, {"kind", "file"}}});
  EXPECT_TRUE(eventually([&] { return invoke("state")["value"]["pending"] == web_pending; }, sync_now));
  const json started = invoke("delete_remote", {{"paths", {"web.txt"}}});
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["value"]["required"], json({"password", "totp", "email"}));
  const std::string id = started["value"]["id"];
  auto answer = [&](const char* factor, const char* code) {
    return invoke("submit_factor", {{"id", id}, {"factor", factor}, {"code", code}});
  };
  EXPECT_EQ(answer("password", "wrong"), (json{{"ok", false}, {"error", "Неверный код"}}));
  EXPECT_EQ(answer("password", kPassword)["value"]["state"], "pending");
  EXPECT_EQ(answer("totp", kCode)["value"]["state"], "pending");
  EXPECT_EQ(answer("email", "424242")["value"]["state"], "completed");
  EXPECT_FALSE(on_disk("web.txt"));
  EXPECT_TRUE(eventually([&] { return invoke("state")["value"]["pending"] == json::array(); }, sync_now));
  EXPECT_FALSE(fs::exists(sync / "web.txt"));

  // The opener is recorded, not run.
  EXPECT_EQ(invoke("open_folder"), ok(nullptr));
  auto opened = client.Get("/opened");
  ASSERT_TRUE(opened);
  EXPECT_EQ(json::parse(opened->body), json::parse(R"([{"kind":"path","target":")" + fs::canonical(sync).string() + R"("}])"));

  // A folder backed up through the bridge: the worker copies it at once into the computer's
  // folder on the disk, and sync never brings that folder into the sync folder.
  const fs::path docs = home / "Docs";
  fs::create_directories(docs / "sub");
  std::ofstream(docs / "a.txt") << "backed up";
  std::ofstream(docs / "sub" / "b.txt") << "backed up too";
  EXPECT_EQ(invoke("backup_add", {{"path", docs.string()}, {"kind", "folder"}, {"name", nullptr}}), ok(nullptr));
  json source;
  EXPECT_TRUE(eventually(
      [&] {
        source = invoke("backup_state")["value"]["sources"][0];
        return source["state"] == "ok";
      },
      [] {}, 30s))
      << source;
  EXPECT_EQ(source["name"], "Docs");
  EXPECT_EQ(source["files"], 2);
  EXPECT_TRUE(seen("event: backup\ndata: {\"device\":"));
  ASSERT_TRUE(source["remote_id"].is_number_integer());
  const auto copied = list_folder(other, source["remote_id"].get<std::int64_t>());
  ASSERT_TRUE(copied.has_value());
  std::vector<std::string> names;
  for (const FolderItem& item : copied->items) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(copied->path.front().name, "Резервные копии компьютеров");
  std::ofstream(sync / "after-backup.txt") << "a sync cycle after the backup";
  EXPECT_TRUE(eventually([&] { return on_disk("after-backup.txt"); }, sync_now));
  EXPECT_FALSE(fs::exists(sync / "Резервные копии компьютеров"));
  EXPECT_EQ(invoke("backup_open", {{"id", source["id"]}, {"remote", true}}), ok(nullptr));
  const auto opened_copy = client.Get("/opened");
  ASSERT_TRUE(opened_copy);
  EXPECT_EQ(json::parse(opened_copy->body).back(),
            (json{{"kind", "url"}, {"target", server + "/files/" + std::to_string(source["remote_id"].get<std::int64_t>())}}));


  // The demo Safe: unlocked with its phrase, listed and a file downloaded, all as tasks.
  EXPECT_EQ(invoke("safe_state"), ok(json{{"enabled", true}, {"open", false}}));
  EXPECT_EQ(invoke("safe_unlock", {{"secret", "тихий сейф демо"}, {"recovery", false}}), ok(nullptr));
  const json safe = invoke("safe_list", {{"folderId", nullptr}})["value"];
  ASSERT_EQ(safe["items"].size(), 2u);
  EXPECT_EQ(safe["items"][0]["name"], "Документы");
  const json& note = safe["items"][1];
  EXPECT_EQ(invoke("safe_download", {{"nodeId", note["id"]}, {"name", note["name"]}, {"storedSize", note["stored_size"]},
                                     {"folder", home.string()}}),
            ok((home / "Пароль от Wi-Fi.txt").string()));
  EXPECT_EQ(read_file(home / "Пароль от Wi-Fi.txt"), "Сеть: Demo\nПароль: demo-demo\n");

  // Logout signs this device out; the other one stays. The Safe is closed.
  EXPECT_EQ(invoke("logout"), ok(nullptr));
  EXPECT_EQ(invoke("safe_list", {{"folderId", nullptr}}), (json{{"ok", false}, {"error", "Требуется вход"}}));
  const json state = invoke("state")["value"];
  EXPECT_EQ(state["state"], "login");
  EXPECT_EQ(state["email"], kEmail);
  auto devices = check_response(api_request(other, "GET", "/devices").send());
  ASSERT_TRUE(devices.has_value());
  const json listed = json::parse(devices->body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "second");

  // The tray's "quit" ends the bridge with exit code 0.
  auto quit = client.Post("/tray", R"({"id":"quit"})", "application/json");
  (void)quit;
  EXPECT_EQ(headless.wait_exit(), 0);
  listener.join();
}

// A raw connection to the bridge, for requests no well-behaved client sends.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send_text(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives until the bridge closes the connection, or until `limit` has passed (then
  // `closed` stays false).
  std::string read_all(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed = true;
        return out;
      }
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd() const { return fd_; }
  bool closed = false;

 private:
  int fd_;
};

// The resident set of a process in KiB.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Every request is judged on its head before any body is read: a stranger's huge body is never
// read, bodies past 1 MiB and compressed ones are refused, and strangers who send their heads
// slowly neither hold the threads that answer /invoke nor stay longer than the head deadline.
TEST(HeadlessBridge, RequestsAreJudgedOnTheirHeadWithinLimits) {
  TempFolder root;
  Child headless({ORVELLA_HEADLESS_EXE, "--credentials", "memory"},
                 {{"HOME", root.path().string()}, {"XDG_DATA_HOME", (root.path() / "data").string()}});
  const Bridge bridge = parse_listening(headless.line());
  ASSERT_GT(bridge.port, 0);
  const std::string auth = "Authorization: Bearer " + bridge.token + "\r\n";
  const auto status_of = [](const std::string& reply) { return reply.substr(0, reply.find("\r\n")); };

  // Heads alone, the bodies never sent: a reply that waited for a body would not come.
  const struct {
    std::string head;
    const char* status;
  } cases[] = {
      {"POST /invoke HTTP/1.1\r\nHost: x\r\nContent-Length: 500000000\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
      {"POST /invoke HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 500000000\r\n\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"POST /invoke HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth + "Expect: 100-continue\r\nContent-Length: 2000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 12x\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.1 415 Unsupported Media Type"},
  };
  for (const auto& c : cases) {
    RawConnection raw(bridge.port);
    ASSERT_TRUE(raw.send_text(c.head));
    const std::string reply = raw.read_all(3s);
    EXPECT_EQ(status_of(reply), c.status) << c.head;
    EXPECT_TRUE(raw.closed) << c.head;
  }

  // A stranger who sends a large body all the same: refused, and the body is not kept.
  const long before = resident_kib(headless.pid());
  {
    RawConnection raw(bridge.port);
    ASSERT_TRUE(raw.send_text("POST /invoke HTTP/1.1\r\nHost: x\r\nContent-Length: 268435456\r\n\r\n"));
    std::thread flood([&raw] {
      const std::string block(1 << 20, '{');
      for (int i = 0; i < 256 && raw.send_text(block); ++i) {
      }
    });
    EXPECT_EQ(status_of(raw.read_all(5s)), "HTTP/1.1 401 Unauthorized");
    shutdown(raw.fd(), SHUT_RDWR);
    flood.join();
  }
  EXPECT_LT(resident_kib(headless.pid()) - before, 64 * 1024);

  // A chunked body past the limit, with the token: refused, the bridge goes on.
  {
    RawConnection raw(bridge.port);
    ASSERT_TRUE(raw.send_text("POST /invoke HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n"));
    std::thread flood([&raw] {
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      for (int i = 0; i < 64 && raw.send_text(chunk); ++i) {
      }
    });
    EXPECT_EQ(status_of(raw.read_all(5s)), "HTTP/1.1 400 Bad Request");
    shutdown(raw.fd(), SHUT_RDWR);
    flood.join();
  }

  // 20 strangers whose heads trickle in and 20 event listeners: /invoke still answers at once.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawConnection>(bridge.port));
    ASSERT_TRUE(slow.back()->send_text("POST /invoke HTTP/1.1\r\nHo"));
  }
  const auto slow_started = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawConnection>> listeners;
  for (int i = 0; i < 20; ++i) {
    listeners.push_back(std::make_unique<RawConnection>(bridge.port));
    ASSERT_TRUE(listeners.back()->send_text("GET /events HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n"));
  }
  for (auto& listener : listeners) {
    EXPECT_EQ(status_of(listener->read_all(200ms)), "HTTP/1.1 200 OK");
  }
  httplib::Client client(bridge.host, bridge.port);
  client.set_bearer_token_auth(bridge.token.c_str());
  for (int i = 0; i < 3; ++i) {
    for (auto& s : slow) s->send_text("s");
    const auto asked = std::chrono::steady_clock::now();
    auto res = client.Post("/invoke", R"({"cmd":"state"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["value"]["state"], "login");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  }

  // The head deadline (5 s) ends the strangers however they trickle.
  for (auto& s : slow) {
    while (!s->closed && std::chrono::steady_clock::now() - slow_started < 9s) {
      s->send_text("s");
      s->read_all(300ms);
    }
    EXPECT_TRUE(s->closed);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - slow_started, 4s);
  // The listeners are still there.
  for (auto& listener : listeners) {
    listener->read_all(10ms);
    EXPECT_FALSE(listener->closed);
  }
}

// The Safe against hostile input, over the bridge: a key record asking for 2^32 - 1 PBKDF2
// rounds leaves the bridge answering, a recovery-key unlock included, while unlocks derive,
// and a lock stops them; a pipe or a folder to upload fails at once; a link at a download's
// part-file name is left alone.
TEST(HeadlessBridge, SafeStaysPromptAgainstHostileRecordsAndFiles) {
  TempFolder root;
  const fs::path home = root.path() / "home";
  fs::create_directories(home);
  devserver::DevServer server;
  ASSERT_TRUE(server.start().has_value());
  devserver::AccountSeed seed;
  seed.email = "ann@example.test";
  seed.password = "secret";
  seed.name = "Ann";
  server.add_account(seed);
  const std::string recovery = devserver::new_recovery_key();
  const auto safe = server.enable_safe(seed.email, "фраза", recovery, 10);
  ASSERT_TRUE(safe.has_value());
  const std::string text = "заметка";
  const fs::path plain = root.path() / "plain";
  write_file(plain, text);
  std::string stored;
  {
    const UniqueFd fd(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(seal_file(safe->master, fd.get(), text.size(), [&](std::string_view bytes) {
                  stored.append(bytes);
                  return true;
                }).has_value());
  }
  const auto note = server.create_file(devserver::TreeKey::personal(seed.email), safe->root_id,
                                       encrypt_name(safe->master, "note.txt"), stored);
  ASSERT_TRUE(note.has_value());

  Child headless({ORVELLA_HEADLESS_EXE, "--credentials", "memory"},
                 {{"HOME", home.string()}, {"XDG_DATA_HOME", (root.path() / "data").string()}});
  const Bridge bridge = parse_listening(headless.line());
  ASSERT_GT(bridge.port, 0);
  auto invoke = [&](const std::string& cmd, json args = json::object()) {
    httplib::Client client(bridge.host, bridge.port);
    client.set_read_timeout(30, 0);
    client.set_bearer_token_auth(bridge.token.c_str());
    auto res = client.Post("/invoke", json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << cmd;
    return res ? json::parse(res->body) : json();
  };
  auto ok = [](const json& value) { return json{{"ok", true}, {"value", value}}; };
  auto failed = [](const std::string& reason) { return json{{"ok", false}, {"error", reason}}; };
  ASSERT_EQ(invoke("login", {{"server", server.base_url()}, {"email", seed.email}, {"password", seed.password}}),
            ok(nullptr));
  ASSERT_EQ(invoke("safe_unlock", {{"secret", recovery}, {"recovery", true}}), ok(nullptr));

  // Uploads of a pipe and a folder.
  const fs::path pipe = home / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(invoke("safe_upload", {{"folderId", safe->root_id}, {"paths", {pipe.string()}}}),
            failed("pipe: Это не обычный файл"));
  EXPECT_EQ(invoke("safe_upload", {{"folderId", safe->root_id}, {"paths", {home.string()}}}),
            failed("home: Is a directory"));
  EXPECT_EQ(server.request_count("POST /uploads"), 0);

  // A download whose part-file name is a link to another file.
  const fs::path victim = root.path() / "victim";
  write_file(victim, "precious");
  fs::create_symlink(victim, home / ".note.txt.orvella-part");
  EXPECT_EQ(invoke("safe_download", {{"nodeId", *note}, {"name", "note.txt"}, {"storedSize", stored.size()},
                                     {"folder", home.string()}}),
            ok((home / "note.txt").string()));
  EXPECT_EQ(read_file(home / "note.txt"), text);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(fs::read_symlink(home / ".note.txt.orvella-part"), victim);

  // Unlocks against a record of 2^32 - 1 rounds, more of them than the pool has threads.
  json record = safe->record;
  record["iterations"] = 4294967295u;
  server.set_vault(seed.email, record);
  const auto vault_asks = server.request_count("GET /vault");
  std::vector<std::thread> unlocking;
  std::vector<json> unlocked(6);
  std::atomic<std::size_t> answered = 0;
  for (std::size_t i = 0; i < unlocked.size(); ++i) {
    unlocking.emplace_back([&, i] {
      unlocked[i] = invoke("safe_unlock", {{"secret", "фраза"}, {"recovery", false}});
      ++answered;
    });
  }
  EXPECT_TRUE(eventually([&] { return server.request_count("GET /vault") > vault_asks; }, [] {}, 10s));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(invoke("safe_state"), ok(json{{"enabled", true}, {"open", true}}));
  // The recovery route needs no rounds: it does not wait for the derivations.
  EXPECT_EQ(invoke("safe_unlock", {{"secret", recovery}, {"recovery", true}}), ok(nullptr));
  EXPECT_EQ(invoke("update_state")["ok"], true);
  EXPECT_EQ(invoke("safe_lock"), ok(nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  // A lock stops the unlocks asked for before it; one whose call reached the bridge only after
  // it is stopped by the next.
  for (int locks = 1; locks < 5 && !eventually([&] { return answered == unlocked.size(); }, [] {}, 5s); ++locks) {
    invoke("safe_lock");
  }
  for (auto& thread : unlocking) thread.join();
  for (const json& reply : unlocked) EXPECT_EQ(reply, failed("Открытие «Сейфа» отменено"));
  EXPECT_EQ(invoke("safe_state"), ok(json{{"enabled", true}, {"open", false}}));
  EXPECT_EQ(invoke("safe_list", {{"folderId", nullptr}}), failed("«Сейф» закрыт"));
}

// Two running copies of the program (two sessions of one user) download Safe files of one
// name into one folder at once, the first one held half-way by the server while the second
// runs whole: the second never takes over the first's part file, and each saved file holds
// its own bytes.
TEST(HeadlessBridge, TwoCopiesDownloadingOneNameIntoOneFolderKeepTheirOwnBytes) {
  TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path folder = home / "Загрузки";
  fs::create_directories(folder);
  devserver::DevServer server;
  ASSERT_TRUE(server.start().has_value());
  const std::string email = "ann@example.test";
  server.add_account({.email = email, .password = "secret"});
  const auto safe = server.enable_safe(email, "фраза", devserver::new_recovery_key(), 10);
  ASSERT_TRUE(safe.has_value());
  const std::string name = "отчёт.pdf";
  const HeldSafeFile first(server, email, *safe, name, 1);
  const std::string second_plain = two_chunks_and_a_bit(2);
  const std::string second_stored = sealed_text(safe->master, second_plain);
  const auto personal = devserver::TreeKey::personal(email);
  const auto other = server.create_folder(personal, safe->root_id, encrypt_name(safe->master, "Другая"));
  ASSERT_TRUE(other.has_value());
  const auto second = server.create_file(personal, *other, encrypt_name(safe->master, name), second_stored);
  ASSERT_TRUE(second.has_value());

  const auto copy = [&](const std::string& data) {
    auto bridge = std::make_unique<BridgeProcess>(
        ORVELLA_HEADLESS_EXE,
        std::map<std::string, std::string>{{"HOME", home.string()}, {"XDG_DATA_HOME", (root.path() / data).string()}});
    EXPECT_EQ(bridge->invoke("login", {{"server", server.base_url()}, {"email", email}, {"password", "secret"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(bridge->invoke("safe_unlock", {{"secret", "фраза"}, {"recovery", false}}),
              (json{{"ok", true}, {"value", nullptr}}));
    return bridge;
  };
  const auto copy_a = copy("data-a");
  const auto copy_b = copy("data-b");
  const auto download = [&](const BridgeProcess& bridge, std::int64_t node, std::int64_t stored_size) {
    return bridge.invoke("safe_download",
                         {{"nodeId", node}, {"name", name}, {"storedSize", stored_size}, {"folder", folder.string()}});
  };
  auto first_reply = std::async(std::launch::async, [&] { return download(*copy_a, first.node, first.stored_size); });
  ASSERT_TRUE(eventually([&] { return part_file_holds_first_chunk(folder, name); }, [] {}, 60s));
  const json second_reply = download(*copy_b, *second, static_cast<std::int64_t>(second_stored.size()));
  server.release_held();
  const json first_got = first_reply.get();

  // Compared whole but not printed: a mixed file is megabytes of noise.
  ASSERT_EQ(second_reply["ok"], true) << second_reply;
  const fs::path second_path = second_reply["value"].get<std::string>();
  EXPECT_TRUE(read_file(second_path) == second_plain);
  ASSERT_EQ(first_got["ok"], true) << first_got;
  const fs::path first_path = first_got["value"].get<std::string>();
  EXPECT_TRUE(read_file(first_path) == first.plain);
  EXPECT_NE(first_path, second_path);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{first_path.filename().string(), second_path.filename().string()}));
}

TEST(HeadlessBridge, StopSignalEndsWithCodeZeroAndOnlyLoopbackIsAccepted) {
  TempFolder root;
  const std::map<std::string, std::string> env = {{"HOME", root.path().string()},
                                                  {"XDG_DATA_HOME", (root.path() / "data").string()}};
  {
    Child refused({ORVELLA_HEADLESS_EXE, "--listen", "0.0.0.0:0", "--credentials", "memory"}, env);
    EXPECT_EQ(refused.wait_exit(), 2);
  }
  Child headless({ORVELLA_HEADLESS_EXE, "--credentials", "memory"}, env);
  const Bridge bridge = parse_listening(headless.line());
  ASSERT_GT(bridge.port, 0);
  kill(headless.pid(), SIGTERM);
  EXPECT_EQ(headless.wait_exit(), 0);
}

// Updates under test: with the manifest's address and the key from its environment, the bridge's
// update thread checks 20 s after start, downloads and verifies the package and, logged out
// being a quiet moment, installs it: the bridge's own file is replaced and run anew.
// Version 0.5.0 offered by a reference server: the file that `place` puts at the package's
// path (in downloads/ of `folder`), signed with a fresh key; and a copy of the bridge in bin/,
// to start with its data in data/ and that server's update settings.
class OfferedUpdate {
 public:
  OfferedUpdate(const fs::path& folder, const std::function<void(const fs::path&)>& place)
      : root(folder),
        program(folder / "bin" / "orvella-headless"),
        package(folder / "downloads" / "orvella-0.5.0"),
        data(folder / "data"),
        devserver_((lay_out(place), std::vector<std::string>{ORVELLA_DEVSERVER_EXE, "--downloads",
                                                             package.parent_path().string()}),
                   {}),
        key_(folder, "update") {
    const std::string address_line = devserver_.line();
    EXPECT_TRUE(address_line.starts_with("address: ")) << address_line;
    const std::string server = address_line.substr(9);
    const json manifest{
        {"version", "0.5.0"},
        {"platforms",
         {{"linux-x86_64", {{"url", server + "/downloads/orvella-0.5.0"}, {"signature", key_.sign(package)}}}}}};
    write_file(package.parent_path() / "latest.json", manifest.dump());
    manifest_url_ = server + "/downloads/latest.json";
  }

  // Starts the copy of the bridge.
  Child start() const {
    return Child({program.string(), "--credentials", "memory"}, {{"HOME", root.string()},
                                                                  {"XDG_DATA_HOME", data.string()},
                                                                  {"ORVELLA_UPDATE_URL", manifest_url_},
                                                                  {"ORVELLA_UPDATE_PUBKEY", key_.public_key()}});
  }

  const fs::path root;
  const fs::path program;
  const fs::path package;
  const fs::path data;

 private:
  // The folders, the copy of the bridge and the package, before the server starts.
  void lay_out(const std::function<void(const fs::path&)>& place) const {
    fs::create_directories(program.parent_path());
    fs::create_directories(package.parent_path());
    fs::create_directories(data / "ru.orvella.desktop");
    fs::copy_file(ORVELLA_HEADLESS_EXE, program);
    place(package);
  }

  Child devserver_;
  MinisignKey key_;
  std::string manifest_url_;
};

TEST(HeadlessBridge, InstallsAnUpdateAndRunsIt) {
  TempFolder root;
  const OfferedUpdate offer(root.path(),
                            [](const fs::path& package) { fs::copy_file(ORVELLA_UPDATE_PROBE_NEW, package); });
  Child headless = offer.start();
  ASSERT_GT(parse_listening(headless.line()).port, 0);
  EXPECT_EQ(headless.line(60s), "new version runs: --credentials memory");
  EXPECT_EQ(headless.wait_exit(), 0);
  EXPECT_TRUE(read_file(offer.program) == read_file(offer.package));
}

// A package that the system refuses to run: the bridge's own file is put back as it was, the
// update state and the rejection of install_update say why, and the bridge goes on answering.
// A backup source left "running" (as after a crash) keeps the update thread from installing
// at its quiet moment, so the command installs.
TEST(HeadlessBridge, AnUpdateThatCannotBeStartedIsPutBackAndTheBridgeGoesOn) {
  TempFolder root;
  const OfferedUpdate offer(root.path(),
                            [](const fs::path& package) { write_file(package, "no program, and no #! line either\n"); });
  const fs::path& program = offer.program;
  {
    auto store = open_store(offer.data / "ru.orvella.desktop" / "state.db");
    ASSERT_TRUE(store.has_value()) << store.error();
    const auto source = add_backup_source(**store, (root.path() / "Docs").string(), "Docs", "folder", 24);
    backup_started(**store, source, 1'700'000'000);
  }
  Child headless = offer.start();
  const Bridge bridge = parse_listening(headless.line());
  ASSERT_GT(bridge.port, 0);
  httplib::Client client(bridge.host, bridge.port);
  client.set_bearer_token_auth(bridge.token.c_str());
  client.set_read_timeout(30, 0);
  auto invoke = [&](const std::string& cmd) {
    auto res = client.Post("/invoke", json{{"cmd", cmd}, {"args", json::object()}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << cmd;
    return res ? json::parse(res->body) : json();
  };

  // The first check comes 20 s after the start.
  ASSERT_TRUE(eventually([&] { return invoke("update_state")["value"]["ready"] == true; }, [] {}, 60s));
  const std::string failure = "cannot start " + program.string() + ": Exec format error";
  EXPECT_EQ(invoke("install_update"), (json{{"ok", false}, {"error", failure}}));
  const json state = invoke("update_state")["value"];
  EXPECT_EQ(state["error"], "Не удалось установить обновление: " + failure);
  EXPECT_EQ(state["installing"], false);
  EXPECT_EQ(state["ready"], false);
  EXPECT_EQ(state["available"], "0.5.0");
  EXPECT_TRUE(read_file(program) == read_file(ORVELLA_HEADLESS_EXE));
  EXPECT_EQ(fs::status(program).permissions(), fs::status(ORVELLA_HEADLESS_EXE).permissions());
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(invoke("state")["value"]["state"], "login");
  EXPECT_EQ(invoke("install_update"), (json{{"ok", false}, {"error", "Обновление ещё не скачано"}}));
  kill(headless.pid(), SIGTERM);
  EXPECT_EQ(headless.wait_exit(), 0);
}

// orvella-headless with its data in a temporary folder and the device token in memory, and a
// client that carries its token and waits at most `read_limit` for an answer.
struct StartedBridge {
  explicit StartedBridge(std::chrono::seconds read_limit)
      : headless({ORVELLA_HEADLESS_EXE, "--credentials", "memory"},
                 {{"HOME", root.path().string()}, {"XDG_DATA_HOME", (root.path() / "data").string()}}),
        bridge(parse_listening(headless.line())),
        client(bridge.host, bridge.port) {
    client.set_bearer_token_auth(bridge.token.c_str());
    client.set_read_timeout(read_limit);
  }

  TempFolder root;
  Child headless;
  Bridge bridge;
  httplib::Client client;
};

// A call nested past the bound (400,000 arrays in its arguments, with the token) is refused
// as unreadable without being walked, and the bridge goes on answering.
TEST(HeadlessBridge, ACallNestedTooDeepIsRefusedAndTheBridgeGoesOn) {
  StartedBridge started(30s);
  ASSERT_GT(started.bridge.port, 0);
  httplib::Client& client = started.client;
  Child& headless = started.headless;
  const std::string deep = std::string(400'000, '[') + std::string(400'000, ']');
  for (const std::string& body : {R"({"cmd":"state","args":)" + deep + "}",
                                  R"({"cmd":"safe_delete","args":{"nodeIds":)" + deep + "}}"}) {
    const auto refused = client.Post("/invoke", body, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(json::parse(refused->body),
              (json{{"ok", false}, {"error", "the body must be a JSON object nested at most 256 levels deep"}}));
  }
  const auto answered = client.Post("/invoke", R"({"cmd":"state"})", "application/json");
  ASSERT_TRUE(answered);
  EXPECT_EQ(json::parse(answered->body)["value"]["state"], "login");
  kill(headless.pid(), SIGTERM);
  EXPECT_EQ(headless.wait_exit(), 0);
}

// Wide JSON texts are read in time linear in their length: a call carrying 300,000 small
// objects (0.9 MB, under the body limit) and a 4 MB failure body of the server's, read by
// safe_state to find a `detail`, are answered at once. The bound is generous: reading either
// takes a fraction of a second, where a reading that rescans the open array at every closing
// object takes minutes.
TEST(HeadlessBridge, WideJsonTextsAreReadAtOnce) {
  devserver::DevServer server;
  ASSERT_TRUE(server.start().has_value());
  const devserver::AccountSeed ann{.email = "ann@example.test", .password = "secret"};
  server.add_account(ann);
  StartedBridge started(60s);  // the generous bound on every answer
  ASSERT_GT(started.bridge.port, 0);
  const auto objects = [](std::size_t count) {
    std::string text = "[{}";
    for (std::size_t i = 1; i < count; ++i) text += ",{}";
    return text + "]";
  };
  auto invoke = [&](const std::string& body) {
    auto res = started.client.Post("/invoke", body, "application/json");
    EXPECT_TRUE(res && res->status == 200) << body.substr(0, 60);
    return res ? json::parse(res->body) : json();
  };

  const std::string wide_call = R"({"cmd":"state","args":{"padding":)" + objects(300'000) + "}}";
  ASSERT_LT(wide_call.size(), 1u << 20);
  EXPECT_EQ(invoke(wide_call)["value"]["state"], "login");

  const json login = {{"server", server.base_url()}, {"email", ann.email}, {"password", ann.password}};
  ASSERT_EQ(invoke(json{{"cmd", "login"}, {"args", login}}.dump()), (json{{"ok", true}, {"value", nullptr}}));
  server.add_fault({.method = "GET", .path_prefix = "/vault", .status = 503, .body = objects(4'000'000 / 3)});
  const std::string safe_state = R"({"cmd":"safe_state","args":{}})";
  EXPECT_EQ(invoke(safe_state), (json{{"ok", false}, {"error", "Сервер вернул ошибку"}}));
  EXPECT_EQ(invoke(safe_state), (json{{"ok", true}, {"value", {{"enabled", false}, {"open", false}}}}));
  kill(started.headless.pid(), SIGTERM);
  EXPECT_EQ(started.headless.wait_exit(), 0);
}

}  // namespace
}  // namespace orvella::test
