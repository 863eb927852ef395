/*
 * Queues work to run on the GLib main loop from any thread, boxing the callable on the heap for an
 * idle source, and tells the starting thread by comparing against its id captured at static
 * initialisation.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace orvella::gtk {

namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id main_thread_id = std::this_thread::get_id();
}  // namespace

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void on_main_thread(std::move_only_function<void()> work) {
  // The callable is heap-boxed because the idle source carries only a raw pointer.
  auto* boxed = new std::move_only_function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::move_only_function<void()>*>(data))();
        // Returning G_SOURCE_REMOVE runs the work once; GLib then calls the destroy function,
        // which deletes the box.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
}

}  // namespace orvella::gtk
