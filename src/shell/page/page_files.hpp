// The page's files, embedded Brotli-compressed when the program is built, and the content
// security policy they are served under. Both front ends serve them: the window's shell
// through its own URI scheme, the headless bridge over HTTP at "/".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvella::page {

struct PageFile {
  std::string_view path;          // the URL path, such as "/index.html" or "/assets/index-….js"
  std::string_view content_type;  // with its charset for texts
  std::span<const std::uint8_t> brotli;
};

// Every embedded file, "/index.html" among them.
std::span<const PageFile> page_files();

// The file for a URL path ("/" is "/index.html"); null when there is none.
const PageFile* find_page_file(std::string_view path);

// The file's own bytes.
std::expected<std::string, std::string> decompress(const PageFile& file);

// Whether an Accept-Encoding header allows the Brotli bytes to go out as they are.
bool accepts_brotli(std::string_view accept_encoding);

// The policy the entry document is served under: every resource from the page's own origin,
// images also as data: addresses, inline styles allowed, scripts only the page's own script
// file (by origin and by its SHA-256), and connections only to `connect_origin`, the origin
// through which the front end carries the page's calls (the headless bridge's
// "http://127.0.0.1:PORT"; the window, whose calls go through a script message handler and
// need no connection, passes the origin it serves the page from).
std::string content_security_policy(std::string_view connect_origin);

// The 'sha256-…' source of the page's script file, computed when the page was embedded.
std::string_view script_hash_source();

}  // namespace orvella::page
