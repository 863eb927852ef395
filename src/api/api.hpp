// The logged-in client record `Api` and the steps of every server call: build an authorised
// request, send it, check the reply's status, read its body as JSON or as a record.
// Used by the endpoints, the chunked upload and everyone holding an `Api`.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "api/http_client.hpp"
#include "api/json_records.hpp"

namespace orvella {

struct Api {
  std::string server;  // without trailing "/"
  std::string token;
  std::shared_ptr<HttpClient> client;  // shared by all copies
};

// The address with every trailing "/" removed.
std::string without_trailing_slashes(std::string_view server);

Api new_api(std::string_view server, std::string_view token, HttpLimits limits = {});

// `method` "{server}/api/v1{path}" with the device token; `path` starts with "/" and holds
// its query, if any.
Request api_request(const Api& api, std::string_view method, std::string_view path);

// A text id as one path segment: letters, digits, "-", "_" and "~" unchanged, every other
// byte percent-encoded.
std::string path_segment(std::string_view text);

// A 2xx reply. Its body is whole unless it streamed into a sink.
struct Reply {
  std::string url;
  std::string body;
  std::optional<std::string> body_error;
};

// Maps a send result to the reply (2xx) or to the ApiError of the status.
std::expected<Reply, ApiError> check_response(SendResult sent);

// The whole body as any one JSON value.
std::expected<nlohmann::json, ApiError> read_json(const Reply& reply);

// The whole body as the record T, read strictly.
template <class T>
std::expected<T, ApiError> read_record(const Reply& reply) {
  if (reply.body_error) return std::unexpected(ApiError::no_connection(*reply.body_error));
  T record{};
  if (!parse_record(reply.body, record)) {
    return std::unexpected(
        ApiError::no_connection(failure_for_url(http_failure::kDecoding, reply.url)));
  }
  return record;
}

}  // namespace orvella
