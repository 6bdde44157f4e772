// The tools' platform on Windows: console handles, gmtime_s, Ctrl-C and Ctrl-Break through
// the console's control handler, and plain line input (the console itself
// keeps a history of the lines typed).
#include "platform/tool/ToolPlatform.h"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>

namespace Korvane::Ravlon::platform {

bool isTerminal(StandardStream stream) {
    const DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                        : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                           : STD_ERROR_HANDLE;
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

namespace {
constexpr int kEndingSignals[] = {SIGINT, SIGTERM};

// The one waiter the console's handler wakes: the handler runs on a thread
// of its own, made by the system.
std::mutex waitMutex;
std::condition_variable waitArrived;
int arrivedSignal = 0;

BOOL WINAPI onConsoleControl(DWORD event) {
    std::lock_guard<std::mutex> lock(waitMutex);
    arrivedSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    waitArrived.notify_all();
    return TRUE;
}
}  // namespace

std::tm utcTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}

void ignoreBrokenPipe() {}

std::span<const int> endingSignals() { return kEndingSignals; }

struct EndingSignalWait::State {};

EndingSignalWait::EndingSignalWait() : state_(std::make_unique<State>()) {
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        arrivedSignal = 0;
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

EndingSignalWait::~EndingSignalWait() { SetConsoleCtrlHandler(onConsoleControl, FALSE); }

int EndingSignalWait::wait() {
    std::unique_lock<std::mutex> lock(waitMutex);
    waitArrived.wait(lock, [] { return arrivedSignal != 0; });
    return arrivedSignal;
}

LineEditor::LineEditor(Completer) {}

LineEditor::~LineEditor() = default;

std::optional<std::string> LineEditor::readLine(const char* prompt) {
    std::cout << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void LineEditor::remember(const std::string&) {}

}  // namespace Korvane::Ravlon::platform
