// orvella: the desktop program. Builds the application (its icon images, read on a thread of
// its own as the configuration), one running copy per user session under the application's
// identifier: a second start only brings the running copy's window back and ends. The running
// copy sets up the core exactly as the headless bridge does, opens the window with the page and
// the tray icon, and hands the main thread to GTK's event loop. A start that fails, or a state
// database that can no longer be written, is shown in a message dialog (the program has no
// console), and the program then ends. It ends as the tray's "Выйти из программы" ends it on
// a stop signal too, once it runs.
#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/app_config.hpp"
#include "app/command_runner.hpp"
#include "app/setup.hpp"
#include "platform/updater.hpp"
#include "shell/gtk/app_icon.hpp"
#include "shell/gtk/failure_dialog.hpp"
#include "shell/gtk/gtk_desktop.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/page/page_files.hpp"
#include "shell/answer_envelope.hpp"
#include "shell/program_end.hpp"
#include "shell/tray_menu.hpp"
#include "store/store.hpp"

namespace orvella::gtk {

namespace {

using nlohmann::json;

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;
constexpr std::string_view kPageOrigin = "app://localhost";
constexpr std::string_view kNoConfigThread = "unable to create thread with 8MiB stack";
// Heads the shell's own text when the application cannot be built.
constexpr std::string_view kStartFailure = "запуск Orvella";

// Everything the running program keeps; built by `app_setup`, alive until the process ends.
struct Program {
  bool set_up = false;  // `app_setup` has begun: it runs once, in the running copy only
  std::unique_ptr<GtkDesktop> desktop;
  Core core;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<MainWindow> window;
};

std::optional<ServedFile> serve_page(std::string_view path) {
  const page::PageFile* file = page::find_page_file(path);
  if (!file) return std::nullopt;
  auto body = page::decompress(*file);
  if (!body) return std::nullopt;
  ServedFile served{std::string(file->content_type), std::move(*body), std::nullopt};
  if (file->path == "/index.html") served.policy = page::content_security_policy(kPageOrigin);
  return served;
}

// Builds every long-lived object of the program; the text of the first failure otherwise.
std::expected<void, std::string> app_setup(GtkApplication* application, Program& program) {
  program.desktop = std::make_unique<GtkDesktop>();
  auto core = setup_core(*program.desktop);
  if (!core) return std::unexpected(core.error());
  program.core = std::move(*core);
  program.runner = std::make_unique<CommandRunner>(program.core);

  GtkDesktop& desktop = *program.desktop;
  CommandRunner& runner = *program.runner;
  WindowHooks hooks;
  hooks.serve = serve_page;
  hooks.call = [&desktop, &runner](std::string name, json args, std::move_only_function<void(std::string)> answer) {
    auto respond = [answer = std::move(answer)](CommandReply reply) mutable { answer(answer_envelope(reply)); };
    runner.submit(CommandCall{std::move(name), std::move(args), desktop, std::move(respond)});
  };
  hooks.open_url = [&desktop](const std::string& url) { (void)desktop.open_url(url); };
  program.window = std::make_unique<MainWindow>(std::move(hooks));
  gtk_application_add_window(application, program.window->window());
  desktop.attach(program.window.get());

  const auto icon_dir = write_tray_icon();
  if (!icon_dir) return std::unexpected(std::string("tray icon: its image cannot be written to the cache folder"));
  MainWindow& window = *program.window;
  const Core& core_ref = program.core;
  build_tray(*icon_dir, [&desktop, &core_ref, &window](std::string_view id) {
    on_tray_menu(desktop, core_ref, id, [&window] { window.show(); });
  });
  return {};
}

// The text of an application that cannot be built: the shell's own text under our heading.
std::string start_failure(std::string_view shell_text) {
  return std::string(kStartFailure) + ": " + std::string(shell_text);
}

// Says why the program cannot start: on the standard error, and in a dialog when there is a
// display to show it on. Gives the exit code of a failed start.
int fail_start(const std::string& text) {
  std::fprintf(stderr, "orvella: %s\n", text.c_str());
  if (gtk_init_check(nullptr, nullptr)) show_failure(text);
  return 1;
}

// Runs in the running copy only: first when it starts, then each time the program is started
// again (the second start ends once it has asked for this).
void on_activate(GtkApplication* application, gpointer data) {
  auto* program = static_cast<Program*>(data);
  if (program->set_up) {  // a later activation only brings the window back
    if (program->window) program->window->show();
    return;
  }
  program->set_up = true;
  if (auto done = app_setup(application, *program); !done) end_program(fail_start(done.error()));
  g_application_hold(G_APPLICATION(application));  // the program lives on in the tray
  // A stop signal (the session ending, a kill) ends the program as "Выйти из программы" does.
  for (const int signal : kStopSignals) {
    g_unix_signal_add(
        signal,
        [](gpointer desktop) -> gboolean {
          static_cast<GtkDesktop*>(desktop)->exit(0);
          return G_SOURCE_REMOVE;
        },
        program->desktop.get());
  }
}

// Reads the icon images on a thread with an 8 MiB stack, as the application's configuration.
std::expected<GList*, std::string> build_configuration() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStack);
  GList* icons = nullptr;
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* out) -> void* {
        *static_cast<GList**>(out) = load_app_icons();
        return nullptr;
      },
      &icons);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::unexpected(std::string(kNoConfigThread));
  pthread_join(thread, nullptr);
  return icons;
}

}  // namespace

int run(char* program_name) {
  (void)program_path();  // named now, before an installed update can replace the file
  // A state database that can no longer be written stops the program; say why first.
  set_store_failure_handler([](const std::string& message) { show_failure(message); });

  const auto icons = build_configuration();
  if (!icons) return fail_start(icons.error());
  if (*icons) gtk_window_set_default_icon_list(*icons);
  g_list_free_full(*icons, g_object_unref);
  g_set_application_name(std::string(kProductName).c_str());

  // Building the application: GTK on the display, then one running copy per user session.
  // Registering on the session bus under the identifier tells whether this start is the running
  // copy (which, on activation, sets up the core) or a second start, which only activates the
  // running copy and ends with 0.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail_start(start_failure(std::string("cannot open display: ") + (display ? display : "")));
  }
  GtkApplication* application = gtk_application_new(std::string(kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  auto* program = new Program();  // lives until the process ends
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), program);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    g_dbus_error_strip_remote_error(error);  // the bus's own text, without its error name
    const std::string text = start_failure(error->message);
    g_error_free(error);
    return fail_start(text);
  }
  // The program takes no command-line options of its own.
  char* argv[] = {program_name, nullptr};
  return g_application_run(G_APPLICATION(application), 1, argv);
}

}  // namespace orvella::gtk

int main(int, char** argv) { return orvella::gtk::run(argv[0]); }
