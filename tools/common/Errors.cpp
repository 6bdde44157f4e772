#include "Errors.h"

#include <iostream>
#include <sstream>

namespace Korvane::Ravlon::cli {

void reportError(const std::string& message) {
    std::cout.flush();
    std::cerr << "ravlon: " << message << std::endl;
}

std::string failed(const std::string& what, Status status) {
    std::ostringstream message;
    message << what << " failed (" << status << ")";
    return message.str();
}

}  // namespace Korvane::Ravlon::cli
