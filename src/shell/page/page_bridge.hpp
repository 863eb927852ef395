// How the page reaches the core from a front end. The page's bridge module (ui/src/bridge.js)
// picks one of two transports when it starts; both carry the same calls and answers.
//
// The window (WebKitGTK):
// - The page posts every call to the script message handler named kMessageHandler, registered
//   with a reply: window.webkit.messageHandlers.orvella.postMessage({cmd: NAME, args: {...}}).
//   The shell answers every message with the object {"ok": true, "value": REPLY} or
//   {"ok": false, "error": REJECTION} (REJECTION the core's text), built from JSON text.
// - Events: the shell runs `window.orvellaEvent(NAME, PAYLOAD);` with evaluate_javascript,
//   NAME a JSON string ("status", "backup", "update") and PAYLOAD the event's JSON text.
// - The native picker is the shell's own command kPickCommand, posted like any other call with
//   args {"directory": bool, "multiple": bool, "title": text, "folder": text}, "folder" (may be
//   left out) being where it opens; its value is the chosen path, a list of paths when several
//   may be chosen, or null when the user cancels.
//
// The headless bridge (orvella-headless --page) serves the same calls as POST /invoke and the
// events as Server-Sent Events, and answers kPickCommand from the queue that POST /picker fills.
#pragma once

#include <string_view>

namespace orvella::page {

inline constexpr std::string_view kMessageHandler = "orvella";
inline constexpr std::string_view kEventFunction = "orvellaEvent";
inline constexpr std::string_view kPickCommand = "shell_pick";

}  // namespace orvella::page
