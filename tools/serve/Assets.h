// The dashboard's files, built into the program so that the page works with
// no network and no files beside the binary.
#pragma once

#include <span>
#include <string_view>

namespace Korvane::Ravlon::serve {

struct Asset {
    std::string_view path;  // "/", "/assets/dashboard.js", ...
    std::string_view contentType;
    std::string_view body;
};

std::span<const Asset> embeddedAssets();

}  // namespace Korvane::Ravlon::serve
