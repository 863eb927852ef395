/*
 * Serves the update files from a folder on disk. serve_download takes the name after
 * kDownloadsPrefix, refuses any name that is not one plain file name, and answers the file's
 * bytes. A package, meaning any name not ending in ".json", is answered only when the Accept
 * header asks for octet-stream. Every refusal is a JSON body with one "detail" field, built by
 * reply_detail.
 */
#include "downloads.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace orvella::devserver {

namespace {

HttpReply reply_detail(int status, const char* detail) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::make_shared<const std::string>(nlohmann::json{{"detail", detail}}.dump());
  return reply;
}

}  // namespace

HttpReply serve_download(const std::filesystem::path& folder, const HttpRequest& req) {
  if (req.method != "GET") return reply_detail(405, "Метод не поддерживается");
  const std::string name = req.path.substr(kDownloadsPrefix.size());
  // Refusing ".", "..", slashes, backslashes and NUL keeps folder / name on a direct entry of the
  // folder. An empty folder means downloads are off, so every name is not found.
  if (folder.empty() || name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return reply_detail(404, "Не найдено");
  }
  std::ifstream file(folder / name, std::ios::binary);
  if (!file) return reply_detail(404, "Не найдено");
  // A package is answered, as a release host does, only to a request that asks for its bytes.
  const bool package = !name.ends_with(".json");
  const auto accept = req.headers.find("accept");
  if (package && (accept == req.headers.end() || accept->second.find("application/octet-stream") == std::string::npos)) {
    return reply_detail(406, "Нужен заголовок Accept: application/octet-stream");
  }
  HttpReply reply;
  reply.content_type = package ? "application/octet-stream" : "application/json";
  reply.body = std::make_shared<const std::string>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return reply;
}

}  // namespace orvella::devserver
