// What the command-line tools need of the terminal, the clock and the
// operating system's interrupts, behind one small interface with a POSIX and a Windows
// implementation, so that the tools themselves use only standard C++.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Korvane::Ravlon::platform {

enum class StandardStream { Input, Output, Error };

// True when the stream is a terminal (a console on Windows), not a file or a pipe.
bool isTerminal(StandardStream stream);

// The calendar time in UTC of `seconds` (thread-safe).
std::tm utcTime(std::time_t seconds);

// A write to a pipe whose reader has gone fails instead of ending the
// process (POSIX: SIGPIPE is ignored; Windows has no such signal).
void ignoreBrokenPipe();

// The signals that end a long-running command: SIGINT and SIGTERM, and
// SIGHUP where there is one. Ctrl-C and Ctrl-Break raise SIGINT on Windows.
std::span<const int> endingSignals();

// Waits for an ending signal on one thread while every other thread runs on
// undisturbed. Construct it before starting the other threads: on POSIX the
// signals are blocked in the constructing thread and in every thread started
// from it afterwards, and taken by wait() alone.
class EndingSignalWait {
public:
    EndingSignalWait();
    ~EndingSignalWait();
    EndingSignalWait(const EndingSignalWait&) = delete;
    EndingSignalWait& operator=(const EndingSignalWait&) = delete;

    // Returns the signal's number once one has arrived.
    int wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Interactive line input with history and completion where the platform has
// a line editor (libedit), plain line input from standard input elsewhere.
class LineEditor {
public:
    // The words that can complete `word`, given the line before it.
    using Completer =
        std::function<std::vector<std::string>(const std::string& before, const std::string& word)>;

    explicit LineEditor(Completer completer);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // The next line without its end, or nothing at the end of input.
    std::optional<std::string> readLine(const char* prompt);
    // Keeps the line in the history that the arrow keys go through.
    void remember(const std::string& line);
};

}  // namespace Korvane::Ravlon::platform
