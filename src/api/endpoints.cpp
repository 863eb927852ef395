/*
 * Implements the server endpoints on top of the request steps of api.hpp. Each call builds a
 * request with api_request, sends it, maps the status through check_response, then reads the body
 * as a strict record, reads it as raw JSON, or drops it unread. Downloads stream the body into a
 * BodySink, the caller's or a FileSink over a target path, then weigh local file failures against
 * the transfer's own. Only device_login builds its own client, because it takes a bare server
 * address rather than an Api.
 */
#include "api/endpoints.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/text.hpp"

namespace orvella {

namespace {

using nlohmann::json;

// The platform this build of the program runs on, as the device login reports it.
constexpr std::string_view kPlatform = "linux";

// An absent id is sent as JSON null rather than leaving the key out.
json id_or_null(std::optional<std::int64_t> id) { return id ? json(*id) : json(nullptr); }

// Sends, checks the status and drops the reply body unread.
std::expected<void, ApiError> send_unread(const Request& request) {
  // Only the status decides the outcome; the body goes into DiscardBody and is never kept.
  DiscardBody discard;
  auto reply = check_response(request.send(&discard));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

template <class T>
std::expected<T, ApiError> fetch_record(const Request& request) {
  auto reply = check_response(request.send());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A 2xx body that does not parse as T becomes a NoConnection failure with the decoding text for
  // the URL.
  return read_record<T>(*reply);
}

std::expected<json, ApiError> fetch_json(const Request& request) {
  auto reply = check_response(request.send());
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_json(*reply);
}

// The download target: opened (created or emptied) only when a 2xx head has arrived.
class FileSink final : public BodySink {
 public:
  explicit FileSink(const std::filesystem::path& path) : path_(path) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool begin() override {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The system's message for errno is kept for download_to_file to report.
    if (fd_ < 0) open_error = std::system_category().message(errno);
    return fd_ >= 0;
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // A signal before any byte was written retries the same bytes; any other failure is
        // recorded and stops the write, while a partial write leaves the rest in `bytes` for the
        // next round.
        if (errno == EINTR) continue;
        write_failed = true;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Closes the file; false when the system reports a failed write at close.
  bool close() {
    const int fd = fd_;
    // The descriptor is cleared before closing so the destructor never closes it again; a sink
    // that was never opened reports success.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

  std::optional<std::string> open_error;
  bool write_failed = false;

 private:
  // Holds a reference, so the path passed in must outlive the sink, as the target of
  // download_to_file does.
  const std::filesystem::path& path_;
  int fd_ = -1;
};

// "/nodes/{id}/download", with "?version={v}" when a version is asked.
std::string download_path(std::int64_t node_id, std::optional<std::int64_t> version) {
  std::string path = "/nodes/" + format_i64(node_id) + "/download";
  // Example: node 7 with version 3 gives "/nodes/7/download?version=3"; without a version the
  // query is left off.
  if (version) path += "?version=" + format_i64(*version);
  return path;
}

}  // namespace

std::expected<LoginResult, ApiError> device_login(std::string_view server, std::string_view email,
                                                  std::string_view password,
                                                  const std::optional<std::string>& totp,
                                                  std::string_view computer_name, HttpLimits limits) {
  // The address is trimmed and its trailing slashes removed before "/api/v1/devices/login" is
  // added.
  const std::string base = without_trailing_slashes(trim_unicode(server));
  const json body = {{"email", std::string(email)},
                     {"name", std::string(computer_name)},
                     {"password", std::string(password)},
                     {"platform", std::string(kPlatform)},
                     {"totp", totp ? json(*totp) : json(nullptr)}};
  // No Api exists yet, so a fresh client from `limits` sends this request without a bearer token.
  Request request(build_http_client(limits), "POST", base + "/api/v1/devices/login");
  request.json(body);
  return fetch_record<LoginResult>(request);
}

void sign_out_device(const Api& api) {
  // A failure to list the devices, or a reply that is not an array, ends the sign-out silently
  // with no call made.
  const auto devices = fetch_json(api_request(api, "GET", "/devices"));
  if (!devices || !devices->is_array()) return;
  for (const json& device : *devices) {
    if (!device.is_object()) continue;
    const auto current = device.find("current");
    if (current == device.end() || !current->is_boolean() || !current->get<bool>()) continue;
    const auto id = device.find("id");
    // Stops at the first device marked current: an id that is not an integer, or an unsigned one
    // above the int64 maximum, ends the search without a delete.
    if (id == device.end() || !id->is_number_integer()) return;
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return;
    }
    (void)send_unread(api_request(api, "DELETE", "/devices/" + format_i64(id->get<std::int64_t>())));
    return;
  }
}

std::expected<SyncChanges, ApiError> get_changes(const Api& api, std::int64_t since) {
  return fetch_record<SyncChanges>(api_request(api, "GET", "/sync/changes?since=" + format_i64(since)));
}

std::expected<std::optional<CompanyChanges>, ApiError> get_company_changes(const Api& api,
                                                                           std::int64_t since) {
  SendResult sent = api_request(api, "GET", "/sync/company/changes?since=" + format_i64(since)).send();
  // A 404 is caught before check_response, which would turn it into a ServerError, and yields an
  // empty optional instead.
  if (sent && sent->status == 404) return std::optional<CompanyChanges>();
  auto reply = check_response(std::move(sent));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_record<CompanyChanges>(*reply);
}

std::expected<std::int64_t, ApiError> create_folder(const Api& api, std::optional<std::int64_t> parent_id,
                                                    std::string_view name) {
  Request request = api_request(api, "POST", "/folders");
  // exist_ok is sent as true; the id of the node in the reply is returned.
  request.json({{"exist_ok", true}, {"name", std::string(name)}, {"parent_id", id_or_null(parent_id)}});
  auto node = fetch_record<NodeRef>(request);
  if (!node) return std::unexpected(std::move(node.error()));
  return node->id;
}

std::expected<FolderOut, ApiError> list_folder(const Api& api, std::int64_t folder_id) {
  return fetch_record<FolderOut>(api_request(api, "GET", "/folders/" + format_i64(folder_id)));
}

std::expected<void, ApiError> rename_node(const Api& api, std::int64_t id, std::string_view name) {
  Request request = api_request(api, "PATCH", "/nodes/" + format_i64(id));
  request.json({{"name", std::string(name)}});
  return send_unread(request);
}

std::expected<void, ApiError> move_node(const Api& api, std::int64_t id, std::string_view name,
                                        std::optional<std::int64_t> parent_id) {
  Request request = api_request(api, "PATCH", "/nodes/" + format_i64(id));
  // Unlike rename_node this sends "move" and the parent, null when there is none.
  request.json({{"move", true}, {"name", std::string(name)}, {"parent_id", id_or_null(parent_id)}});
  return send_unread(request);
}

std::expected<void, ApiError> download_to_file(const Api& api, std::int64_t node_id,
                                               std::optional<std::int64_t> version,
                                               const std::filesystem::path& target) {
  const Request request = api_request(api, "GET", download_path(node_id, version));
  FileSink file(target);
  auto reply = check_response(request.send(&file));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The status was 2xx, so a failed open of the target is the local reason to report.
  if (file.open_error) return std::unexpected(ApiError::no_connection(*file.open_error));
  // Closing comes before the checks so its result counts; a failed write or close is reported with
  // the decoding failure text for the URL, ahead of any body error of the transfer.
  const bool closed = file.close();
  if (file.write_failed || !closed) {
    return std::unexpected(
        ApiError::no_connection(failure_for_url(http_failure::kDecoding, request.url())));
  }
  if (reply->body_error) return std::unexpected(ApiError::no_connection(*reply->body_error));
  return {};
}

std::expected<void, ApiError> download_node(const Api& api, std::int64_t node_id, BodySink& sink,
                                            std::optional<std::int64_t> version) {
  auto reply = check_response(api_request(api, "GET", download_path(node_id, version)).send(&sink));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A 2xx status whose body did not arrive whole still fails, with the transfer's own failure
  // text.
  if (reply->body_error) return std::unexpected(ApiError::no_connection(*reply->body_error));
  return {};
}

std::expected<std::optional<VaultKeys>, ApiError> get_vault(const Api& api) {
  return fetch_record<std::optional<VaultKeys>>(api_request(api, "GET", "/vault"));
}

std::expected<json, ApiError> create_delete_confirmation(const Api& api,
                                                         std::span<const std::int64_t> node_ids) {
  Request request = api_request(api, "POST", "/confirmations");
  request.json({{"kind", "delete"}, {"node_ids", json(std::vector<std::int64_t>(node_ids.begin(), node_ids.end()))}});
  return fetch_json(request);
}

std::expected<json, ApiError> submit_factor_request(const Api& api, std::string_view id,
                                                    std::string_view factor, std::string_view code) {
  // The id goes through path_segment, so a "/" in it becomes "%2F" and stays one segment.
  Request request = api_request(api, "POST", "/confirmations/" + path_segment(id) + "/factors");
  request.json({{"code", std::string(code)}, {"factor", std::string(factor)}});
  return fetch_json(request);
}

std::expected<void, ApiError> cancel_confirmation_request(const Api& api, std::string_view id) {
  return send_unread(api_request(api, "POST", "/confirmations/" + path_segment(id) + "/cancel"));
}

}  // namespace orvella
