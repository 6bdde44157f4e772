// Running a program as a child process in a test: its standard streams
// from and to files, an environment of the test's choosing, its exit status.
// POSIX (posix_spawn) and Windows (CreateProcess) alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::Ravlon::testing {

// Files in place of the child's standard streams; an empty name leaves the
// stream this process's own.
struct ChildStreams {
    std::string input;   // file read as standard input
    std::string output;  // file standard output replaces
    std::string error;   // file standard error replaces
};

// A child process running beside the test until it is waited for or ended:
// `program` with `args` (not including the program's own name) in the
// environment `environment` ("NAME=value" each). One that still runs when
// this goes is ended.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& environment, const ChildStreams& streams = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const;
    // The system's number of the process (its pid, its process id on Windows).
    std::int64_t id() const;
    // True until it has ended.
    bool running();
    // Its exit status once it has ended, or -1 when it could not be started
    // or did not exit normally.
    int wait();
    // Ends it at once, as a crash would.
    void kill();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs a child to its end: its exit status, as Child::wait() gives it.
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
