#include "Errors.h"

#include <array>
#include <iostream>

namespace Korvane::Ravlon::cli {

namespace {
constexpr std::array<std::string_view, 7> kStatusNames{
    "Successful", "Timeout", "Failed", "NoUSB", "NoChip", "Bundle", "BadPEC"};
}  // namespace

void reportError(const std::string& message) {
    std::cout.flush();
    std::cerr << "ravlon: " << message << std::endl;
}

std::string_view statusName(Status status) {
    const auto index = static_cast<std::size_t>(status);
    return index < kStatusNames.size() ? kStatusNames[index] : std::string_view("unknown status");
}

std::string failed(const std::string& what, Status status) {
    return what + " failed (" + std::string(statusName(status)) + ")";
}

}  // namespace Korvane::Ravlon::cli
