// A test program that is its own second process: started again with a role
// and its words, it plays that role (hold an adapter, try it, ...) in place
// of running its tests. The same on POSIX systems and on Windows, where
// there is no fork. A program that does so links ravlon_test_second_process
// (its main) and defines playRole().
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace Korvane::Ravlon::testing {

// Defined by the test program: plays `role` with `words`; its exit status.
int playRole(const std::string& role, const std::vector<std::string>& words);

// This test program started again in `role`, in this process's environment
// and with its standard streams.
std::unique_ptr<Child> startRole(const std::string& role, const std::vector<std::string>& words);

// The same, waited for: its exit status.
int runRole(const std::string& role, const std::vector<std::string>& words);

// Marks between the processes: an empty file that one makes and the other
// waits for.
void raiseMark(const std::string& path);
// Whether the mark is there within `timeout` (false at once when `child` ends
// before it is).
bool awaitMark(const std::string& path, std::chrono::milliseconds timeout, Child* child = nullptr);

}  // namespace Korvane::Ravlon::testing
