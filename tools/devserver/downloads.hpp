// The update files of the reference server: GET /downloads/{name} answers the file of that
// name from a folder on disk (the update manifest "latest.json" and the packages it names);
// a package only to a request with "Accept: application/octet-stream".
#pragma once

#include <filesystem>

#include "http_server.hpp"

namespace orvella::devserver {

inline constexpr std::string_view kDownloadsPrefix = "/downloads/";

// Answers a request whose path starts with kDownloadsPrefix from `folder` (empty: none). A
// name that is not one plain file name of the folder is not found.
HttpReply serve_download(const std::filesystem::path& folder, const HttpRequest& req);

}  // namespace orvella::devserver
