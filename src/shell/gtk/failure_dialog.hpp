// Shows why the program cannot go on (a failed start, a state database that cannot be written)
// in a message dialog, since the program has no console. Any thread may call it; it returns
// once the user has closed the dialog.
#pragma once

#include <string>

namespace orvella::gtk {

void show_failure(const std::string& text);

}  // namespace orvella::gtk
