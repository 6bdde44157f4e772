/*
 * Starts another program with given arguments, environment and stream files and follows it to its
 * end, with CreateProcess on Windows and posix_spawn elsewhere. Child keeps the process in a State
 * of the platform's own; wait() and kill() record the end there, and later calls return at once on
 * seeing it. The status is the exit code, or -1 when the program never started or was killed. The
 * free functions around Child prepare folders and environments for it, tidy its text output, or
 * run a program in one call.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace Korvane::Ravlon::testing {

std::string makeScratchFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base(::testing::TempDir());
    for (;;) {
        // create_directory returns false when the folder already exists, and the loop then draws
        // another number. Other failures throw, so they cannot keep it going for ever.
        const auto folder = base / (prefix + std::to_string(random()));
        // With / between names on every platform: a path written into a
        // tool script stays whole (the script reads \ as an escape).
        if (std::filesystem::create_directory(folder)) return folder.generic_string();
    }
}

// On Windows a \r goes only when a \n follows, so a lone \r stays; elsewhere the text comes back
// unchanged.
std::string withNewlines(std::string text) {
#ifdef _WIN32
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain.push_back(text[i]);
    }
    return plain;
#else
    return text;
#endif
}

#ifdef _WIN32

namespace {

// One argument quoted as the C runtime's command-line parser splits it back.
std::string quoted(const std::string& arg) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are counted until the next
        // character is known. Before a quote they are doubled and one more escapes the quote: one
        // backslash and a quote become three backslashes and a quote. Before anything else they
        // stay as they are.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled as well, or the last one would escape the closing quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// An empty path means this process's own standard handle. A file is opened as inheritable, since
// the new process could not use the handle otherwise.
HANDLE openInherited(const std::string& path, bool writing, DWORD standard) {
    if (path.empty()) return GetStdHandle(standard);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct Child::State {
    PROCESS_INFORMATION process{};
    bool started = false;
    bool ended = false;
    int status = -1;
};

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const ChildStreams& streams)
    : state_(std::make_unique<State>()) {
    std::string commandLine = quoted(program);
    for (const std::string& arg : args) commandLine += " " + quoted(arg);
    // The environment block is each entry with its terminating zero, and one more zero to end the
    // list.
    std::string block;
    for (const std::string& entry : environment) block += entry + '\0';
    block += '\0';

    const HANDLE files[] = {openInherited(streams.input, false, STD_INPUT_HANDLE),
                            openInherited(streams.output, true, STD_OUTPUT_HANDLE),
                            openInherited(streams.error, true, STD_ERROR_HANDLE)};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = files[0];
    startup.hStdOutput = files[1];
    startup.hStdError = files[2];
    // Handle inheritance must be on (the TRUE) for the standard handles in startup to reach the
    // new process.
    state_->started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                     block.data(), nullptr, &startup, &state_->process) != 0;
    const std::string* const paths[] = {&streams.input, &streams.output, &streams.error};
    // Closes only the files opened above; with an empty path the handle is this process's own
    // stream and must stay open.
    for (int i = 0; i < 3; ++i) {
        if (!paths[i]->empty() && files[i] != INVALID_HANDLE_VALUE) CloseHandle(files[i]);
    }
}

Child::~Child() {
    if (!state_->started) return;
    if (running()) kill();
    CloseHandle(state_->process.hThread);
    CloseHandle(state_->process.hProcess);
}

bool Child::started() const { return state_->started; }

std::int64_t Child::id() const { return state_->process.dwProcessId; }

bool Child::running() {
    // A wait of zero milliseconds returns at once, and a timeout means that the process has not
    // ended.
    return state_->started && !state_->ended &&
           WaitForSingleObject(state_->process.hProcess, 0) == WAIT_TIMEOUT;
}

int Child::wait() {
    if (!state_->started || state_->ended) return state_->status;
    WaitForSingleObject(state_->process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(state_->process.hProcess, &code))
        state_->status = static_cast<int>(code);
    state_->ended = true;
    return state_->status;
}

void Child::kill() {
    if (!state_->started || state_->ended) return;
    TerminateProcess(state_->process.hProcess, 137);
    wait();
    // wait() has just stored the code given to TerminateProcess; -1 replaces it, so a killed
    // process reports the same as on the other platforms.
    state_->status = -1;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    char* block = GetEnvironmentStringsA();
    // The entries lie end to end, each closed by a zero, and an empty one ends the block.
    for (const char* entry = block; entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
    return entries;
}

#else

namespace {

// The pointers lead into the caller's strings, which must stay alive and unchanged while they are
// used. The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

struct Child::State {
    pid_t pid = 0;
    bool started = false;
    bool ended = false;
    int status = -1;

    // A process ended by a signal has no exit code and gets -1.
    void endWith(int waited) {
        ended = true;
        status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    }
};

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const ChildStreams& streams)
    : state_(std::make_unique<State>()) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // These actions run in the new process, so this one's streams are untouched; a stream with an
    // empty path is simply inherited.
    if (!streams.input.empty()) {
        posix_spawn_file_actions_addopen(&files, 0, streams.input.c_str(), O_RDONLY, 0);
    }
    if (!streams.output.empty()) {
        posix_spawn_file_actions_addopen(&files, 1, streams.output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!streams.error.empty()) {
        posix_spawn_file_actions_addopen(&files, 2, streams.error.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment;
    // The pointer arrays are temporaries that last until the end of this statement, long enough
    // for the call. A result other than 0 leaves started false, which the other methods check
    // before they use the pid.
    state_->started = posix_spawn(&state_->pid, program.c_str(), &files, nullptr,
                                  pointers(argv).data(), pointers(env).data()) == 0;
    posix_spawn_file_actions_destroy(&files);
}

Child::~Child() {
    if (running()) kill();
}

bool Child::started() const { return state_->started; }

std::int64_t Child::id() const { return state_->pid; }

bool Child::running() {
    // Once the process has been waited for, its pid may go to another one, so it must not be used
    // again.
    if (!state_->started || state_->ended) return false;
    int waited = 0;
    // With WNOHANG, waitpid returns 0 while the process runs. When it returns the pid it has also
    // reaped the process, and the status can't be fetched a second time, so it is stored here.
    if (waitpid(state_->pid, &waited, WNOHANG) != state_->pid) return true;
    state_->endWith(waited);
    return false;
}

int Child::wait() {
    if (!state_->started || state_->ended) return state_->status;
    int waited = 0;
    waitpid(state_->pid, &waited, 0);
    state_->endWith(waited);
    return state_->status;
}

void Child::kill() {
    if (!state_->started || state_->ended) return;
    ::kill(state_->pid, SIGKILL);
    // Even a killed process has to be waited for, or it would remain as a zombie.
    wait();
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
}

#endif

int runChild(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const ChildStreams& streams) {
    // The temporary Child lives until wait() has returned, so its destructor finds the process
    // already ended.
    return Child(program, args, environment, streams).wait();
}

}  // namespace Korvane::Ravlon::testing
