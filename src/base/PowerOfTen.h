// 10^r for an integer r, computed here rather than by the C runtime's pow():
// some runtimes (mingw-w64's) give 10^-3 one step off (0.0010000000000000002),
// which moves the steps of direct-format values.
#pragma once

namespace Korvane::Ravlon {

// Exact for 0 <= r <= 22 (each such power is a double); for r < 0 one
// correctly rounded division of 1 by the exact power.
inline double powerOfTen(int r) {
    double power = 1.0;
    for (int i = 0; i < (r < 0 ? -r : r); ++i) power *= 10.0;
    return r < 0 ? 1.0 / power : power;
}

}  // namespace Korvane::Ravlon
