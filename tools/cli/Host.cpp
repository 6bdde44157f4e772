#include "Host.h"

#include "DiscoveryCache.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/tool/ToolPlatform.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr auto kPauseStep = std::chrono::milliseconds(50);

// volatile sig_atomic_t is the type a signal handler may portably write while ordinary code reads
// it.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void onEndingSignal(int) { interrupted = 1; }

class SystemHost final : public Host {
public:
    // A folder opens as a file and then reads as if it were empty, so it is
    // refused first.
    std::unique_ptr<std::istream> openFile(const std::string& path) override {
        std::error_code notAFolder;
        if (std::filesystem::is_directory(path, notAFolder)) return nullptr;
        auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!*in) return nullptr;
        return in;
    }
    bool writeFile(const std::string& path, const std::string& text) override {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        return static_cast<bool>(out.flush());
    }

    std::istream& input() override { return std::cin; }

    bool interactive() override { return platform::isTerminal(platform::StandardStream::Input); }

    std::shared_ptr<UsbIo> hardware(const UsbBackendOptions& options) override {
        return makeHardwareUsbIo(options);
    }

    std::optional<std::filesystem::path> cacheFile() override {
        return DiscoveryCache::defaultFile();
    }

    bool pause(double seconds) override {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
        for (auto now = Clock::now(); !interrupted && now < end; now = Clock::now()) {
            std::this_thread::sleep_for(std::min<Clock::duration>(kPauseStep, end - now));
        }
        return !interrupted;
    }
};

}  // namespace

Host& systemHost() {
    static SystemHost host;
    return host;
}

EndingSignals::EndingSignals() {
    interrupted = 0;
    const auto signals = platform::endingSignals();
    for (std::size_t i = 0; i < signals.size() && i < std::size(previous_); ++i) {
        previous_[i] = std::signal(signals[i], onEndingSignal);
    }
}

EndingSignals::~EndingSignals() {
    const auto signals = platform::endingSignals();
    for (std::size_t i = 0; i < signals.size() && i < std::size(previous_); ++i) {
        std::signal(signals[i], previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
    }
}

}  // namespace Korvane::Ravlon::cli
