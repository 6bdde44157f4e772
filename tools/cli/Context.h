// What every subcommand shares: the global options, standard output, the
// adapter session (opened on first use) and the confirmation of writes.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "Host.h"
#include "Session.h"

namespace Korvane::Ravlon::cli {

struct GlobalOptions {
    std::string adapter;  // empty: RAVLON_ADAPTER, else auto (sim when a board file is given)
    std::string board;
    std::string pec = "off";
    bool trace = false;
    bool json = false;
    bool yes = false;
    bool eightBit = false;
    bool quiet = false;  // no line saying that the simulator serves
};

// "ravlon 5.0.4 (library 5.0.4.0)".
std::string versionText();

class Context {
public:
    // Files, standard input, real adapters and waits come from `host`.
    explicit Context(Host& host = systemHost());
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    GlobalOptions options;
    // True while a session (run, shell) runs its lines: one cannot start another.
    bool inSession = false;
    // The chosen subcommand's work; set when the command line has been parsed.
    std::function<int()> action;

    // Checks the global options; a UsageError when they do not fit together.
    // The library's console lines (a bad PEC, say) are kept from then on, so
    // that standard output carries the tool's own output only (pages prints
    // the page scan's lines itself): see takeConsoleLines().
    void resolve();

    bool json() const { return options.json; }
    // Standard output, whatever the library's console lines are sent to.
    std::ostream& out() { return out_; }
    AdapterChoice adapter() const { return settings_.adapter; }
    Session& session();
    Host& host() { return host_; }

    // Writes to a real adapter ask first, unless -y; the simulator never asks.
    // A BusError when the answer is not yes.
    void confirm(const std::string& what);

    // Ends the run: the last of the trace.
    void finish();

    // "adapter busy: held by process N (NAME)" when the last operation gave
    // up waiting for another process; empty otherwise.
    std::string busyMessage() const;
    // What --adapter asks for, as the session opens it.
    const SessionSettings& settings() const { return settings_; }

    // The library's console lines since the last call, joined by "; ".
    std::string takeConsoleLines();
    // Keeps the library's console lines for takeConsoleLines() again, after
    // a command sent them elsewhere for a while.
    void keepConsoleLines();

private:
    Host& host_;
    std::ostream out_;
    std::ostringstream console_;
    SessionSettings settings_;
    SessionSettings sessionSettings_;  // those the session was opened with
    std::unique_ptr<Session> session_;
};

}  // namespace Korvane::Ravlon::cli
