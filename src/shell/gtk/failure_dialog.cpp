/*
 * Shows a modal error dialog on GTK's main thread and keeps the calling thread waiting until the
 * user closes it.
 */
#include "shell/gtk/failure_dialog.hpp"

#include <gtk/gtk.h>

#include <future>

#include "shell/gtk/main_thread.hpp"

namespace orvella::gtk {

namespace {

void run_dialog(const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Orvella");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Runs a nested main loop until the dialog is closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

void show_failure(const std::string& text) {
  if (is_main_thread()) {
    run_dialog(text);
    return;
  }
  // The posted task captures `text` and `closed` by reference, which stay valid because this frame
  // waits on the future until set_value.
  std::promise<void> closed;
  on_main_thread([&] {
    run_dialog(text);
    closed.set_value();
  });
  closed.get_future().wait();
}

}  // namespace orvella::gtk
