// Checks the invariants that the bundle buffer and the result queues keep
// between operations while bundle mode is on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::testing {

// Empty when every invariant holds, else a description of the first broken one.
std::string bundleInvariantViolation(Ravlon& server);

// For EXPECT_TRUE(bundleInvariantsHold(server)).
::testing::AssertionResult bundleInvariantsHold(Ravlon& server);

}  // namespace Korvane::Ravlon::testing
