// The command dispatcher: the page's named commands, their arguments taken in a fixed order,
// and the bodies they run. The front ends hand every call to dispatch_command (through a
// CommandRunner); the call's responder answers it exactly once.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core.hpp"
#include "engine/desktop.hpp"

namespace orvella {

// A reply as JSON text ("null" for a body that completes with nothing) or a rejection text,
// which the page receives as a JSON string. Records keep the key order of their writers.
using CommandReply = std::expected<std::string, std::string>;
using Responder = std::move_only_function<void(CommandReply)>;

struct CommandCall {
  std::string name;
  nlohmann::json args;  // an object; keys that a command does not take are ignored
  Desktop& app;         // the calling window's application handle
  Responder respond;
};

// Runs the call when its name is a command (exact, case-sensitive) and answers it; false,
// with the call unanswered, for any other name.
bool dispatch_command(const Core& core, CommandCall& call);

// The shell's rejection of a name that dispatch_command did not handle.
std::string command_not_found(std::string_view name);

}  // namespace orvella
