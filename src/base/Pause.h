// The operating system's pause of a number of milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace Korvane::Ravlon {

inline void pauseMilliseconds(std::int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace Korvane::Ravlon
