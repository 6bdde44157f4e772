/*
 * Turns the global options into adapter settings and owns the one session that the commands of a
 * run share. resolve() has to run first, since session() and confirm() act on the settings it
 * fills in. The session is opened on first use together with a copy of those settings, and a later
 * resolve() is checked against that copy. From resolve() on, the library's console lines collect
 * in a buffer that takeConsoleLines() empties.
 */
#include "Context.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "Errors.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

struct PecMode {
    std::string_view name;
    std::int32_t option;  // the library's PEC option
};

// Names must be lower case here, because they are compared with lower-cased input.
constexpr PecMode kPecModes[] = {{"off", 0}, {"on", 1}, {"inverted", 2}};

// The lambdas take unsigned char because isspace and tolower are undefined for negative char
// values. Text of spaces only becomes empty.
std::string lowerTrimmed(std::string text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Case and outer spaces do not matter, so " Inverted" is accepted; the error shows the text as it
// was typed.
std::int32_t pecOptionNamed(const std::string& name) {
    for (const PecMode& mode : kPecModes) {
        if (mode.name == lowerTrimmed(name)) return mode.option;
    }
    throw UsageError("--pec '" + name + "': expected off, on or inverted");
}

// --adapter, else RAVLON_ADAPTER, else a real adapter (auto): a command never
// reports success from the simulator unless it was asked for. A board file
// names a simulated board, so it asks for the simulator.
AdapterRequest adapterFrom(const std::string& option, bool boardGiven) {
    // A bad option is an error and does not fall back to the environment.
    if (!option.empty()) {
        if (auto request = adapterRequestNamed(option)) return *request;
        throw UsageError("--adapter '" + option + "': " + kAdapterForms);
    }
    const char* environment = std::getenv("RAVLON_ADAPTER");
    // A variable that is set but empty counts as not set. The board file influences only this
    // default: an adapter named by the option or the variable stays, and resolve() refuses it with
    // a board unless it is the simulator.
    if (environment == nullptr || *environment == '\0') {
        return {boardGiven ? AdapterChoice::Sim : AdapterChoice::Auto, {}, {}};
    }
    if (auto request = adapterRequestNamed(environment)) return *request;
    throw UsageError(std::string("RAVLON_ADAPTER='") + environment + "': " + kAdapterForms);
}

}  // namespace

// Takes only the buffer of std::cout, so formatting set on out_ leaves std::cout itself alone.
Context::Context(Host& host) : host_(host), out_(std::cout.rdbuf()) {}

// The library holds a pointer to console_, which must be taken back before the members are
// destroyed. The session goes first, while console_ can still receive its lines.
Context::~Context() {
    session_.reset();
    setConsoleStream(nullptr);
}

std::string versionText() {
    const LibraryVersion v = Ravlon::get();
    return "ravlon " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.build) + " (library " + std::to_string(v.major) + "." +
           std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
           std::to_string(v.revision) + ")";
}

void Context::resolve() {
    // Set on each call, so a command line without --8bit switches back to 7-bit addresses.
    setEightBitAddresses(options.eightBit);
    const AdapterRequest request = adapterFrom(options.adapter, !options.board.empty());
    settings_.adapter = request.choice;
    settings_.selection = request.selection;
    settings_.simName = request.simName;
    settings_.pecOption = pecOptionNamed(options.pec);
    settings_.trace = options.trace;
    settings_.boardFile = options.board;
    if (!options.board.empty() && settings_.adapter != AdapterChoice::Sim) {
        throw UsageError("--board describes a simulated board; it needs --adapter sim");
    }
    // A session keeps the adapter it opened; the PEC mode may change.
    if (session_) {
        if (settings_.adapter != sessionSettings_.adapter ||
            settings_.boardFile != sessionSettings_.boardFile ||
            settings_.selection != sessionSettings_.selection ||
            settings_.simName != sessionSettings_.simName) {
            throw UsageError(
                "a session keeps its adapter and board; give --adapter and --board to run or "
                "shell");
        }
        // An open session was built from earlier settings, so the new mode has to be handed to its
        // server directly.
        session_->server().setPecOption(settings_.pecOption);
    }
    keepConsoleLines();
}

void Context::keepConsoleLines() {
    // The library's console lines (a bad PEC, say) are messages, not output.
    setConsoleStream(&console_);
}

Session& Context::session() {
    if (!session_) {
        session_ = std::make_unique<Session>(settings_, host_);
        // Copied only after the session was built: if its constructor throws, session_ stays empty
        // and the next call tries again.
        sessionSettings_ = settings_;
        if (session_->simulated() && !options.quiet) reportError(kSimulatorNotice);
    }
    return *session_;
}

void Context::confirm(const std::string& what) {
    if (settings_.adapter == AdapterChoice::Sim || options.yes) return;
    const std::string adapter = settings_.selection.empty()
                                    ? std::string(adapterChoiceName(settings_.adapter))
                                    : settings_.selection;
    std::cerr << "ravlon: " << what << " (real adapter: --adapter " << adapter << ") [y/N] "
              << std::flush;
    std::string answer;
    // At the end of input the answer stays empty and counts as a refusal; the newline closes the
    // prompt's line.
    if (!std::getline(host_.input(), answer)) std::cerr << '\n';
    const std::string reply = lowerTrimmed(answer);
    if (reply == "y" || reply == "yes") return;
    throw DeclinedError("not confirmed, nothing written");
}

std::string Context::busyMessage() const {
    // Asks only an existing session and never opens one just to report on it.
    if (!session_ || session_->server().getLastStatus() != Busy) return {};
    return "adapter busy: " + describeHolder(session_->server().lastLockHolder());
}

std::string Context::takeConsoleLines() {
    std::istringstream text(console_.str());
    // The text is copied out before the buffer is emptied, so each line is returned once. Empty
    // lines are dropped: "a", "" and "b" give "a; b".
    console_.str("");
    std::string joined;
    for (std::string line; std::getline(text, line);) {
        if (line.empty()) continue;
        joined += (joined.empty() ? "" : "; ") + line;
    }
    return joined;
}

// A run that never needed the adapter has no session, and none is opened here.
void Context::finish() {
    if (session_) session_->flushTrace();
    out_.flush();
}

}  // namespace Korvane::Ravlon::cli
