// The tools' platform on POSIX systems: isatty, gmtime_r, signals taken by sigwait, libedit's
// readline interface for the line editor.
#include "platform/tool/ToolPlatform.h"

#include <pthread.h>
#include <unistd.h>

#include <editline/readline.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace Korvane::Ravlon::platform {

bool isTerminal(StandardStream stream) {
    const int fd = stream == StandardStream::Input    ? STDIN_FILENO
                   : stream == StandardStream::Output ? STDOUT_FILENO
                                                      : STDERR_FILENO;
    return isatty(fd) != 0;
}

namespace {
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

std::tm utcTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

// The setting holds for the whole process; a write to a closed pipe then returns EPIPE, which the
// writer has to handle.
void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

std::span<const int> endingSignals() { return kEndingSignals; }

struct EndingSignalWait::State {
    sigset_t ending;
};

EndingSignalWait::EndingSignalWait() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->ending);
    for (const int s : kEndingSignals) sigaddset(&state_->ending, s);
    // Blocking keeps a signal that arrives before wait() pending, so sigwait still picks it up
    // instead of the default action ending the process.
    pthread_sigmask(SIG_BLOCK, &state_->ending, nullptr);
}

// Unblocks the signals only in the thread that runs the destructor; one still pending there is
// delivered at this point.
EndingSignalWait::~EndingSignalWait() { pthread_sigmask(SIG_UNBLOCK, &state_->ending, nullptr); }

int EndingSignalWait::wait() {
    int signal = 0;
    sigwait(&state_->ending, &signal);
    return signal;
}

namespace {

// libedit calls plain C functions: the completer in use is kept here.
LineEditor::Completer* activeCompleter = nullptr;
std::vector<std::string> candidates;

// Called repeatedly for one completion: state 0 computes the list, later calls step through it,
// and null ends it. Each string is a malloc copy because the library frees it.
char* nextCandidate(const char* text, int state) {
    static std::size_t index = 0;
    if (state == 0) {
        index = 0;
        const std::string line(rl_line_buffer, static_cast<std::size_t>(rl_point));
        const std::string word(text);
        // With "open ad" up to the cursor and the word "ad", the completer receives "open " and
        // "ad".
        candidates = (*activeCompleter)(line.substr(0, line.size() - word.size()), word);
    }
    return index < candidates.size() ? strdup(candidates[index++].c_str()) : nullptr;
}

char** complete(const char* text, int, int) {
    rl_attempted_completion_over = 1;  // no file names
    return rl_completion_matches(text, nextCandidate);
}

}  // namespace

// The completer lives in a global, so only one LineEditor may exist at a time.
LineEditor::LineEditor(Completer completer) {
    activeCompleter = new Completer(std::move(completer));
    rl_attempted_completion_function = complete;
}

LineEditor::~LineEditor() {
    // Unhooked before the delete, so the library cannot call into a freed completer.
    rl_attempted_completion_function = nullptr;
    delete activeCompleter;
    activeCompleter = nullptr;
}

std::optional<std::string> LineEditor::readLine(const char* prompt) {
    char* raw = readline(prompt);
    // Null means end of input; an empty line comes back as an empty string instead.
    if (raw == nullptr) return std::nullopt;
    std::string line(raw);
    std::free(raw);
    return line;
}

void LineEditor::remember(const std::string& line) { add_history(line.c_str()); }

}  // namespace Korvane::Ravlon::platform
