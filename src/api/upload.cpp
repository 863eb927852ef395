/*
 * Sends files and produced byte streams to the server as numbered parts of one upload. A POST
 * opens the upload, and its reply gives the upload id, the part size and the part count. Parts are
 * then PUT in order from zero, and a POST to complete gives the stored node and version.
 * upload_file reads each part from a descriptor into one reused buffer. upload_stream hands a
 * PartWriter to a producer; the writer sends each part as it fills, and upload_stream sends the
 * remainder itself.
 */
#include "api/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "platform/text.hpp"
#include "platform/tree_root.hpp"

namespace orvella {

namespace {

using nlohmann::json;

// Detail of the error given when the file holds fewer bytes than a part needs, including a part
// that starts past the end of the file.
constexpr std::string_view kFileEndedEarly = "failed to fill whole buffer";

// Turns an errno value into a no_connection error that carries the system's message for it.
ApiError os_failure(int error) { return ApiError::no_connection(std::system_category().message(error)); }

// A part size the server chose that this computer cannot serve (no memory for one part, or
// a size of 0 while bytes remain): the server's answer is unusable, reported as a failure
// status without a detail would be.
ApiError unusable_part_size() { return ApiError::server_error(error_detail("")); }

// Reads exactly `length` bytes at `offset`.
std::expected<void, ApiError> read_exact(int fd, std::uint64_t offset, char* out, std::size_t length) {
  while (length > 0) {
    // pread takes an off_t, so an offset past its largest value cannot be asked for; it is
    // reported like a file that ended early.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return std::unexpected(ApiError::no_connection(std::string(kFileEndedEarly)));
    }
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    // Zero bytes means the file ended before `length` was reached, for example a file that shrank
    // after fstat. Short reads advance and loop, so 10 bytes read as 4 and then 6 end with length
    // 0.
    if (n == 0) return std::unexpected(ApiError::no_connection(std::string(kFileEndedEarly)));
    out += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string upload_path(std::string_view upload_id) { return "/uploads/" + path_segment(upload_id); }

// The checked reply is read as an UploadOut: the id, part size and part count that both senders go
// by.
std::expected<UploadOut, ApiError> open_upload(const Api& api, const json& body) {
  Request request = api_request(api, "POST", "/uploads");
  request.json(body);
  auto reply = check_response(request.send());
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_record<UploadOut>(*reply);
}

// The complete step's reply, checked but not yet read.
std::expected<Reply, ApiError> complete_upload(const Api& api, std::string_view upload_id) {
  return check_response(api_request(api, "POST", upload_path(upload_id) + "/complete").send());
}

// Discards an open upload; the reply is neither checked nor read.
void discard_upload(const Api& api, std::string_view upload_id) {
  DiscardBody discard;
  (void)api_request(api, "DELETE", upload_path(upload_id)).send(&discard);
}

bool fits_in_memory(std::uint64_t bytes) {
  // Bounded by ptrdiff_t's largest value, so a part of this size can be cast to size_t and used as
  // an allocation or a string_view length.
  return bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

}  // namespace

std::expected<void, ApiError> upload_part(const Api& api, std::string_view upload_id, std::uint64_t part,
                                          std::string_view bytes) {
  // Parts are numbered from zero in both senders.
  Request request = api_request(api, "PUT", upload_path(upload_id) + "/parts/" + std::to_string(part));
  request.bytes(bytes);
  DiscardBody discard;
  auto reply = check_response(request.send(&discard));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

std::expected<UploadDone, ApiError> upload_file(const Api& api, std::optional<std::int64_t> parent_id,
                                                std::string_view name, const std::filesystem::path& local,
                                                std::string_view sha256_hex,
                                                std::optional<std::int64_t> base_version_id, bool if_absent,
                                                const UploadProgress& progress) {
  // AT_FDCWD resolves a relative `local` against the current directory. `file` stays in scope
  // until the delegated call returns, so its descriptor stays open for the whole upload.
  const auto file = open_regular_file(AT_FDCWD, local.c_str());
  if (!file) return std::unexpected(ApiError::no_connection(file.error().message()));
  return upload_file(api, parent_id, name, file->get(), sha256_hex, base_version_id, if_absent, progress);
}

std::expected<UploadDone, ApiError> upload_file(const Api& api, std::optional<std::int64_t> parent_id,
                                                std::string_view name, int fd, std::string_view sha256_hex,
                                                std::optional<std::int64_t> base_version_id, bool if_absent,
                                                const UploadProgress& progress) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_failure(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  const auto id_or_null = [](std::optional<std::int64_t> id) { return id ? json(*id) : json(nullptr); };
  const auto out = open_upload(api, {{"base_version_id", id_or_null(base_version_id)},
                                     {"if_absent", if_absent},
                                     {"name", std::string(name)},
                                     {"parent_id", id_or_null(parent_id)},
                                     {"sha256", std::string(sha256_hex)},
                                     {"size", size}});
  if (!out) return std::unexpected(out.error());

  // One buffer, reused for every part and sent without a further copy: a part's worth, or
  // the whole file when it is smaller, so that each of many small files does not pay for the
  // reservation (and the mapping) of a whole part.
  if (!fits_in_memory(out->part_bytes)) return std::unexpected(unusable_part_size());
  // For example, 8 MiB parts and a 3000-byte file give a 3000-byte buffer. An empty file allocates
  // nothing, and its parts have length 0, so read_exact never touches the null buffer.
  const std::uint64_t buffer_bytes = std::min(out->part_bytes, size);
  std::unique_ptr<char[]> buffer;
  if (buffer_bytes > 0) {
    buffer.reset(new (std::nothrow) char[static_cast<std::size_t>(buffer_bytes)]);
    if (!buffer) return std::unexpected(unusable_part_size());
  }

  // Sends exactly the server's part count. For example, a 20 MiB file with 8 MiB parts and 3 parts
  // gives offsets 0, 8 and 16 MiB, lengths 8, 8 and 4 MiB, and progress values 8, 16 and 20 MiB.
  // An offset equal to size is let through and gives an empty part.
  for (std::uint64_t n = 0; n < out->parts; ++n) {
    std::uint64_t offset = 0;
    const bool beyond = __builtin_mul_overflow(n, out->part_bytes, &offset) || offset > size;
    // A part that starts beyond the end of the file cannot be read in full.
    if (beyond) return std::unexpected(ApiError::no_connection(std::string(kFileEndedEarly)));
    // At most part_bytes and at most size, so never more than buffer_bytes.
    const std::uint64_t length = std::min(out->part_bytes, size - offset);
    if (auto read = read_exact(fd, offset, buffer.get(), static_cast<std::size_t>(length)); !read) {
      return std::unexpected(read.error());
    }
    if (auto sent = upload_part(api, out->id, n, {buffer.get(), static_cast<std::size_t>(length)}); !sent) {
      return std::unexpected(sent.error());
    }
    if (progress) progress(offset + length, size);
  }

  const auto done = complete_upload(api, out->id);
  if (!done) {
    // If completion is refused, the upload is deleted on the server before the error is returned.
    discard_upload(api, out->id);
    return std::unexpected(done.error());
  }
  return read_record<UploadDone>(*done);
}

// For example, with part_bytes 4, 3 bytes buffered and a 6-byte write: 1 byte completes a part,
// which is sent; 4 bytes fill and send the next part; 1 byte stays in the buffer. An empty write
// succeeds at once, even when part_bytes is 0.
std::expected<void, std::string> PartWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (part_bytes == 0) {
      // The error is kept in `error` so that upload_stream can return the ApiError and not only
      // its text.
      error = unusable_part_size();
      return std::unexpected(api_error_message(*error));
    }
    const std::uint64_t room = part_bytes - buffer.size();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    buffer.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (buffer.size() < part_bytes) continue;
    if (auto sent = upload_part(api, upload_id, next_part, buffer); !sent) {
      error = std::move(sent.error());
      return std::unexpected(api_error_message(*error));
    }
    ++next_part;
    if (progress) progress(next_part * part_bytes, total);
    buffer.clear();
  }
  return {};
}

std::expected<UploadDone, ApiError> upload_stream(const Api& api, std::int64_t parent_id, std::string_view name,
                                                  std::uint64_t size, const StreamProducer& produce,
                                                  const UploadProgress& progress) {
  const auto out = open_upload(api, {{"name", std::string(name)}, {"parent_id", parent_id}, {"size", size}});
  if (!out) return std::unexpected(out.error());

  const auto fail = [&](ApiError error) -> std::expected<UploadDone, ApiError> {
    discard_upload(api, out->id);
    return std::unexpected(std::move(error));
  };

  // Fields in order: part size, empty buffer, a copy of api, upload id, first part 0, no error,
  // progress, and size as the progress total.
  PartWriter writer{out->part_bytes, {}, api, out->id, 0, std::nullopt, progress, size};
  if (!fits_in_memory(out->part_bytes)) return fail(unusable_part_size());
  try {
    // Reserving a whole part means append in write does not reallocate. Any exception from the
    // reservation is reported as an unusable part size.
    writer.buffer.reserve(static_cast<std::size_t>(out->part_bytes));
  } catch (const std::exception&) {
    return fail(unusable_part_size());
  }

  const auto produced = produce(writer);
  // A failed write is checked first, so its ApiError takes precedence over the producer's own
  // result.
  if (writer.error) return fail(*writer.error);
  if (!produced) return fail(produced.error());

  // For example, size 10 with 4-byte parts and 3 parts leaves 2 bytes for part 2. Size 0 with 1
  // part sends one empty part. Size 8 with 2 parts sends no tail.
  if (!writer.buffer.empty() || writer.next_part < out->parts) {
    if (auto tail = upload_part(api, out->id, writer.next_part, writer.buffer); !tail) {
      return fail(tail.error());
    }
  }
  const auto done = complete_upload(api, out->id);
  if (!done) return fail(done.error());
  return read_record<UploadDone>(*done);
}

}  // namespace orvella
