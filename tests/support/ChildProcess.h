// Running a program as a child process in a test: its standard streams
// from and to files, an environment of the test's choosing, its exit status.
// POSIX (posix_spawn) and Windows (CreateProcess) alike.
#pragma once

#include <string>
#include <vector>

namespace Korvane::Ravlon::testing {

struct ChildStreams {
    std::string input;   // file read as standard input
    std::string output;  // file standard output replaces
    std::string error;   // file standard error replaces
};

// Runs `program` with `args` (not including the program's own name) in the
// environment `environment` ("NAME=value" each); the exit status, or -1 when
// it could not be started or did not exit normally.
int runChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const ChildStreams& streams);

// This process's environment, "NAME=value" each.
std::vector<std::string> currentEnvironment();

// A new, empty folder under the system's temporary folder, named after `prefix`.
std::string makeScratchFolder(const std::string& prefix);

// Text as written on this platform read back with "\n" line ends: a Windows
// program's text-mode output ends lines with "\r\n".
std::string withNewlines(std::string text);

}  // namespace Korvane::Ravlon::testing
