// What the tool takes from outside itself: the files a command line names
// (run FILE, --board FILE), standard input (run -, shell, confirmations),
// the USB layer of real adapters and the waits between --watch refreshes.
// main() runs on the system's; a program that runs command lines it did not
// write (the fuzz harness) gives its own, so that they reach nothing beyond it.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "ravlon/UsbBackends.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon::cli {

class Host {
public:
    virtual ~Host() = default;

    // The named file for reading; nullptr when it cannot be read.
    virtual std::unique_ptr<std::istream> openFile(const std::string& path) = 0;
    // Replaces the named file's contents (a simulated device's user store);
    // false when it cannot be written. Hosts that keep files out say false.
    virtual bool writeFile(const std::string& /*path*/, const std::string& /*text*/) {
        return false;
    }
    virtual std::istream& input() = 0;
    // Standard input is a terminal (the shell then edits lines).
    virtual bool interactive() = 0;
    // The USB layer that finds the real adapters `options` names.
    virtual std::shared_ptr<UsbIo> hardware(const UsbBackendOptions& options) = 0;
    // Waits `seconds` before the next --watch refresh; false ends the watch.
    virtual bool pause(double seconds) = 0;
    // The file in which telemetry keeps what it learnt of devices between
    // runs; none (the default): nothing is kept.
    virtual std::optional<std::filesystem::path> cacheFile() { return std::nullopt; }
};

// The system's: files, std::cin, the hidapi and libusb backends, the clock,
// the cache file of DiscoveryCache::defaultFile().
// Its pause ends early, returning false, once SIGINT, SIGTERM or SIGHUP has
// arrived while an EndingSignals lives.
Host& systemHost();

// While it lives, SIGINT, SIGTERM and SIGHUP end the system host's pauses
// instead of the process, so that a watch puts every PAGE back before it
// ends; the handlers that were there before come back after it.
class EndingSignals {
public:
    EndingSignals();
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    using Handler = void (*)(int);
    Handler previous_[3];
};

}  // namespace Korvane::Ravlon::cli
