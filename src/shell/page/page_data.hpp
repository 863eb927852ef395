// The tables that embed_page writes into the generated page_data.cpp at build time.
#pragma once

#include <span>
#include <string_view>

#include "shell/page/page_files.hpp"

namespace orvella::page {

std::span<const PageFile> embedded_files();
std::string_view embedded_script_hash();

}  // namespace orvella::page
