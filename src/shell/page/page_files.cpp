/*
 * Serves the page's files embedded at build time. Lookup by URL path searches the generated table,
 * and Brotli decoding serves clients that cannot take the compressed bytes. The Accept-Encoding
 * check decides between the two forms, and the entry document's content security policy gets the
 * embedded script hash appended.
 */
#include "shell/page/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "shell/page/page_data.hpp"

namespace orvella::page {

std::span<const PageFile> page_files() { return embedded_files(); }

const PageFile* find_page_file(std::string_view path) {
  // The root is served as the entry document; any other path must match an embedded path exactly,
  // by a linear search over each file's path member.
  if (path == "/") path = "/index.html";
  const auto files = page_files();
  const auto it = std::ranges::find(files, path, &PageFile::path);
  return it == files.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> decompress(const PageFile& file) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected(std::string("no memory for the Brotli decoder"));
  std::string out;
  std::size_t available_in = file.brotli.size();
  const std::uint8_t* next_in = file.brotli.data();
  // All input is handed over at once, so each turn only drains up to 16 KiB of output; a result
  // asking for more input means the embedded stream is truncated and fails like a decoder error.
  for (;;) {
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      return std::unexpected("the embedded file " + std::string(file.path) + " does not decompress");
    }
  }
}

bool accepts_brotli(std::string_view accept_encoding) {
  // A list of codings, each with optional parameters; "br;q=0" refuses it.
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    const std::size_t semicolon = item.find(';');
    // Only the first item whose coding is exactly "br" decides; items with other codings are
    // skipped.
    if (trim(item.substr(0, semicolon)) != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string params(trim(item.substr(semicolon + 1)));
    std::erase(params, ' ');
    // Spaces are dropped, then a q of zero in any spelling refuses: "br;q=0.00" gives "q=0.00"
    // with nothing but zeros and dots from index 2, so false, while "br; q=0.5" finds '5' and
    // stays true.
    return !(params.starts_with("q=0") && params.find_first_not_of("0.", 2) == std::string::npos);
  }
  return false;
}

std::string content_security_policy(std::string_view connect_origin) {
  std::string policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src ipc: ";
  policy.append(connect_origin).append("; script-src 'self' ").append(script_hash_source());
  return policy;
}

std::string_view script_hash_source() { return embedded_script_hash(); }

}  // namespace orvella::page
