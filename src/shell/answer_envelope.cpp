/*
 * Wraps a command reply for the page. A success splices the reply text in unparsed, and a failure
 * is serialized through nlohmann::json with invalid UTF-8 replaced.
 */
#include "shell/answer_envelope.hpp"

#include <nlohmann/json.hpp>

namespace orvella {

std::string answer_envelope(const CommandReply& reply) {
  if (reply) return R"({"ok":true,"value":)" + *reply + "}";
  const nlohmann::json failure{{"ok", false}, {"error", reply.error()}};
  return failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvella
