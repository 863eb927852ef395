// Runs a piece of work on the GTK main thread: web view and window calls are only safe there,
// while the core's events and command replies come from its worker and command threads.
#pragma once

#include <functional>

namespace orvella::gtk {

// Whether the caller is the program's main thread (the one that started the process).
bool is_main_thread();

// Queues `work` for the main loop; it runs there soon after, in the order queued.
void on_main_thread(std::move_only_function<void()> work);

}  // namespace orvella::gtk
