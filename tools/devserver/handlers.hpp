// The HTTP endpoints of the reference disk server under "/api/v1": route matching, the
// bearer-token check, reading request bodies and answering compact JSON. DevServer calls
// these with its lock held.
#pragma once

#include <string>

#include "http_server.hpp"
#include "model.hpp"

namespace orvella::devserver {

// "METHOD /route/{id}" for a known route (without "/api/v1"), else "METHOD path".
std::string endpoint_name(const HttpRequest& req);

HttpReply handle_request(Model& model, const HttpRequest& req);

}  // namespace orvella::devserver
