// How the tool reports failure: exit status and one line on standard error.
#pragma once

#include <stdexcept>
#include <string>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitBusFailure = 1,  // the operation failed on the bus or the adapter could not be used
    kExitUsage = 2,       // the command line asked for something the tool cannot do
    kExitDeclined = 3,    // a write was not confirmed; nothing was written
};

// The command line is wrong; nothing was sent. Exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An operation failed on the bus or at the adapter. Exit status 1.
struct BusError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A confirmation was declined. Exit status 3.
struct DeclinedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The line on standard error whenever the simulator serves (--quiet drops it).
inline constexpr const char* kSimulatorNotice =
    "the simulated board serves (--adapter sim): nothing reaches hardware";

// Writes "ravlon: <message>" as one line on standard error.
void reportError(const std::string& message);

// "<what> failed (<status>)", the message of a BusError.
std::string failed(const std::string& what, Status status);

}  // namespace Korvane::Ravlon::cli
