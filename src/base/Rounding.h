// Rounding to the nearest integer, halves away from zero, computed here
// rather than by the C runtime's round(): some runtimes (mingw-w64's) compute
// that as floor(x + 0.5), and the sum rounds 0.49999999999999994 up to 1.
#pragma once

#include <cmath>

namespace Korvane::Ravlon {

// NaN stays NaN and infinities stay infinite. The fraction x - trunc(x) is
// exact for every double, so only a true half or more rounds outward.
inline double roundHalfAwayFromZero(double x) {
    const double whole = std::trunc(x);
    const double fraction = x - whole;
    if (fraction >= 0.5) return whole + 1.0;
    if (fraction <= -0.5) return whole - 1.0;
    return whole;
}

}  // namespace Korvane::Ravlon
