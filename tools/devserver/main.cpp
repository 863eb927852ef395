// orvella-devserver: runs the reference disk server on 127.0.0.1 until SIGINT or SIGTERM,
// for trying the client by hand and for browser tests. Lines on standard input steer it while
// it runs:
//   hold METHOD PATH  the next request of METHOD whose path starts with PATH (after "/api/v1"
//                     too) gets its reply's head and then waits; answers "holding METHOD PATH"
//   release           lets every held reply send its body; answers "released"
// and it prints "held METHOD PATH" when a request's reply is held.
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "devserver.hpp"
#include "vault/names.hpp"
#include "vault/safe_file.hpp"
#include "vault_keys.hpp"

namespace {

using orvella::devserver::AccountSeed;
using orvella::devserver::DevServer;
using orvella::devserver::Options;
using orvella::devserver::TreeKey;

int usage(const char* problem) {
  std::fprintf(stderr,
               "%s\nusage: orvella-devserver [--host 127.0.0.1] [--port N] [--page-size N] [--part-bytes N] "
               "[--seed demo] [--downloads DIR]\n",
               problem);
  return 2;
}

bool parse_number(const char* text, unsigned long long max, unsigned long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-' && out <= max;
}

// The Safe's stored form of a short text, sealed through a memory file.
std::string sealed_text(const orvella::KeyBytes& master, const std::string& text) {
  std::string out;
  const int fd = memfd_create("demo", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("memfd");
    std::exit(1);
  }
  (void)orvella::seal_file(master, fd, text.size(), [&](std::string_view bytes) {
    out.append(bytes);
    return true;
  });
  ::close(fd);
  return out;
}

// The demo account's Safe, with a folder and a file inside; prints how to open it.
void seed_demo_safe(DevServer& server, const std::string& email) {
  const std::string phrase = "тихий сейф демо";
  const std::string recovery = orvella::devserver::new_recovery_key();
  auto safe = server.enable_safe(email, phrase, recovery, 100'000);
  if (!safe) {
    std::fprintf(stderr, "demo Safe: %s\n", safe.error().detail.c_str());
    std::exit(1);
  }
  const auto personal = TreeKey::personal(email);
  server.create_folder(personal, safe->root_id, orvella::encrypt_name(safe->master, "Документы"));
  server.create_file(personal, safe->root_id, orvella::encrypt_name(safe->master, "Пароль от Wi-Fi.txt"),
                     sealed_text(safe->master, "Сеть: Demo\nПароль: demo-demo\n"));
  std::printf("safe phrase: %s\nsafe recovery key: %s\n", phrase.c_str(), recovery.c_str());
}

void seed_demo(DevServer& server) {
  AccountSeed seed;
  seed.email = "demo@orvella.test";
  seed.password = "demo-password";
  seed.name = "Демо";
  seed.totp = true;
  seed.backup_codes = {"demo-code-1111", "demo-code-2222"};
  seed.factors = {"password", "totp", "email"};
  seed.company = "Демо-компания";
  server.add_account(seed);
  auto company = TreeKey::of_company(*seed.company);
  auto readonly = server.create_folder(company, std::nullopt, "Регламенты");
  if (readonly) {
    server.create_file(company, *readonly, "Правила.txt", "Эта папка только для чтения.\n");
    server.set_company_readonly(*seed.company, {*readonly});
  }
  std::printf("e-mail: %s\npassword: %s\nauthenticator code: %s\nbackup codes: %s, %s\n"
              "confirmation codes: password, %s (authenticator), %s (e-mail)\n",
              seed.email.c_str(), seed.password.c_str(), orvella::devserver::kTotpCode,
              seed.backup_codes[0].c_str(), seed.backup_codes[1].c_str(), orvella::devserver::kTotpCode,
              orvella::devserver::kEmailCode);
  seed_demo_safe(server, seed.email);
}

// Runs one line of standard input.
void run_control(DevServer& server, const std::string& line) {
  std::istringstream words(line);
  std::string command, method, path;
  words >> command;
  if (command == "hold" && words >> method >> path) {
    server.add_fault({.method = method, .path_prefix = path, .action = orvella::devserver::FaultAction::Hold});
    std::printf("holding %s %s\n", method.c_str(), path.c_str());
  } else if (command == "release") {
    server.release_held();
    std::printf("released\n");
  } else if (!command.empty()) {
    std::fprintf(stderr, "orvella-devserver: unknown control line: %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Runs the lines of standard input as they come, until a stop signal arrives; at the end of
// the input it only waits for the signal.
void serve_until_stopped(DevServer& server, const sigset_t& stop_signals) {
  const int stop = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop < 0) {
    std::perror("signalfd");
    return;
  }
  pollfd watched[2] = {{stop, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  std::string pending;
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) break;
    if (watched[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      watched[1].fd = -1;  // the input has ended
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      run_control(server, pending.substr(0, end));
    }
  }
  ::close(stop);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value for " + std::string(arg)).c_str());
    const char* value = argv[++i];
    unsigned long long number = 0;
    if (arg == "--host") {
      if (std::string_view(value) != "127.0.0.1") return usage("only 127.0.0.1 may be bound");
    } else if (arg == "--port") {
      if (!parse_number(value, 65535, number)) return usage("bad --port");
      options.port = static_cast<std::uint16_t>(number);
    } else if (arg == "--page-size") {
      if (!parse_number(value, 1'000'000, number) || number == 0) return usage("bad --page-size");
      options.page_size = static_cast<std::int64_t>(number);
    } else if (arg == "--part-bytes") {
      if (!parse_number(value, 1ULL << 30, number) || number == 0) return usage("bad --part-bytes");
      options.part_bytes = number;
    } else if (arg == "--downloads") {
      options.downloads = value;
    } else if (arg == "--seed") {
      if (std::string_view(value) != "demo") return usage("only --seed demo is known");
      demo = true;
    } else {
      return usage(("unknown option " + std::string(arg)).c_str());
    }
  }

  // Block the stop signals in every thread, then wait for them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  options.on_hold = [](const std::string& request) {
    std::printf("held %s\n", request.c_str());
    std::fflush(stdout);
  };
  DevServer server(options);
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "orvella-devserver: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("address: %s\n", server.base_url().c_str());
  if (demo) seed_demo(server);
  std::fflush(stdout);
  serve_until_stopped(server, stop_signals);
  server.stop();
  return 0;
}
