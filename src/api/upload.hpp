// Chunked upload: a local file sent part by part (`upload_file`, sync engine and backup), and
// a stream of produced bytes sent through `PartWriter` (`upload_stream`, the Safe).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/records.hpp"

namespace orvella {

// Called after each part the server accepted, with (bytes sent so far, total bytes).
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Sends the regular file at `local` (a link, pipe or device there is refused, and never
// blocks the caller).
std::expected<UploadDone, ApiError> upload_file(const Api& api, std::optional<std::int64_t> parent_id,
                                                std::string_view name, const std::filesystem::path& local,
                                                std::string_view sha256_hex,
                                                std::optional<std::int64_t> base_version_id, bool if_absent,
                                                const UploadProgress& progress);
// The same for a file the caller has opened for reading; its size is read from `fd`.
std::expected<UploadDone, ApiError> upload_file(const Api& api, std::optional<std::int64_t> parent_id,
                                                std::string_view name, int fd, std::string_view sha256_hex,
                                                std::optional<std::int64_t> base_version_id, bool if_absent,
                                                const UploadProgress& progress);

// PUT one part; the reply is checked and dropped.
std::expected<void, ApiError> upload_part(const Api& api, std::string_view upload_id, std::uint64_t part,
                                          std::string_view bytes);

// The byte sink of one streamed upload: collects bytes and sends every full part. The caller
// sets the fields up before the first write and reads buffer, next_part and error after the
// last one.
struct PartWriter {
  std::uint64_t part_bytes = 0;
  std::string buffer;  // bytes of the next part, never more than part_bytes
  Api api;
  std::string upload_id;
  std::uint64_t next_part = 0;  // after the stream: the number of full parts sent
  std::optional<ApiError> error;
  UploadProgress progress;
  std::uint64_t total = 0;

  // On failure the text is the error's display text; the error itself is in `error`.
  std::expected<void, std::string> write(std::string_view bytes);
};

// Writes the stream into the writer; stops at the first failed write or its own failure.
using StreamProducer = std::function<std::expected<void, ApiError>(PartWriter& writer)>;

// Opens a streamed upload of exactly `size` bytes, lets `produce` write them, sends the tail
// part and completes; every failure after the open discards the upload.
std::expected<UploadDone, ApiError> upload_stream(const Api& api, std::int64_t parent_id, std::string_view name,
                                                  std::uint64_t size, const StreamProducer& produce,
                                                  const UploadProgress& progress);

}  // namespace orvella
