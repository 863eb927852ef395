// The envelope in which both front ends hand a command's answer to the page (see
// shell/page/page_bridge.hpp for the rest of the page's transport).
#pragma once

#include <string>

#include "app/dispatcher.hpp"

namespace orvella {

// {"ok":true,"value":REPLY} (the reply's JSON text as it is, keys in its writer's order) or
// {"ok":false,"error":TEXT}.
std::string answer_envelope(const CommandReply& reply);

}  // namespace orvella
