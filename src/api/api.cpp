/*
 * Builds and finishes each server call: a client record whose server address has no trailing
 * slashes, bearer-authorised requests under /api/v1, percent-encoding of text ids, and the mapping
 * of a sent request to a 2xx reply or an ApiError. A caller goes api_request, send,
 * check_response, then read_json or read_record on the body.
 */
#include "api/api.hpp"

#include "platform/json_text.hpp"
#include "platform/text.hpp"

namespace orvella {

std::string without_trailing_slashes(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

Api new_api(std::string_view server, std::string_view token, HttpLimits limits) {
  return Api{without_trailing_slashes(server), std::string(token), build_http_client(limits)};
}

Request api_request(const Api& api, std::string_view method, std::string_view path) {
  std::string url = api.server;
  url += "/api/v1";
  url += path;
  Request request(api.client, std::string(method), std::move(url));
  request.bearer(api.token);
  return request;
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Upper nibble then lower nibble: a space (0x20) gives "%20" and "/" gives "%2F", so an id
      // can never add path segments.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::expected<Reply, ApiError> check_response(SendResult sent) {
  if (!sent) return std::unexpected(std::move(sent.error()));
  RawReply& raw = *sent;
  if (raw.status >= 200 && raw.status <= 299) {
    return Reply{std::move(raw.url), std::move(raw.body), std::move(raw.body_error)};
  }
  // A body that did not arrive whole is not decoded for a detail; only a whole body is read as
  // lossy UTF-8.
  const std::string text = raw.body_error ? std::string() : lossy_utf8(raw.body);
  switch (raw.status) {
    case 401:
      return std::unexpected(ApiError::login_required());
    case 428:
      return std::unexpected(ApiError::code_required());
    case 409:
      return std::unexpected(ApiError::conflict(error_detail(text)));
    case 403:
      return std::unexpected(ApiError::forbidden(error_detail(text)));
    default:
      return std::unexpected(ApiError::server_error(error_detail(text)));
  }
}

std::expected<nlohmann::json, ApiError> read_json(const Reply& reply) {
  if (reply.body_error) return std::unexpected(ApiError::no_connection(*reply.body_error));
  auto value = parse_json(reply.body);
  if (!value) return std::unexpected(ApiError::no_connection(failure_for_url(http_failure::kDecoding, reply.url)));
  return std::move(*value);
}

}  // namespace orvella
