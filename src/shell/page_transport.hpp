// How the page reaches the program in the window: the names both sides of the window's
// transport agree on. The page posts {"cmd": NAME, "args": {...}} to the script message handler
// and receives {"ok": true, "value": REPLY} or {"ok": false, "error": REJECTION}; the shell
// delivers each event by calling the page's event function with its name and payload; the
// native picker is the shell's own command, answered with a path, a list of paths or null.
#pragma once

#include <string>
#include <string_view>

#include "app/dispatcher.hpp"

namespace orvella {

inline constexpr std::string_view kMessageHandler = "orvella";
inline constexpr std::string_view kEventFunction = "window.orvellaEvent";
inline constexpr std::string_view kPickerCommand = "shell_pick";

// A command's answer as the page receives it: {"ok":true,"value":REPLY} (the reply's JSON text
// as it is, keys in its writer's order) or {"ok":false,"error":TEXT}.
std::string answer_envelope(const CommandReply& reply);

}  // namespace orvella
