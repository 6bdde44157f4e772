// Several threads, each with its own server object, on one adapter: no
// exchange of another thread ever comes between the frames of a transaction,
// and every thread sees its own results.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

constexpr std::uint8_t kStop = 16;
constexpr std::uint32_t kVoutCommand = 0x21;
constexpr std::uint32_t kSerial = 0x9E;

// True when the frame leaves the bus held: its last pair carries no STOP.
bool leavesBusHeld(const ExchangeRecord& r) {
    const std::size_t pairs = r.request[0] & 0x1F;
    return pairs > 0 && (r.request[2 * pairs - 1] & kStop) == 0;
}

// Every frame that leaves the bus held is followed by one of the same thread.
void expectTransactionsUninterrupted(const std::vector<ExchangeRecord>& log) {
    std::size_t held = 0;
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        if (!leavesBusHeld(log[i])) continue;
        ++held;
        ASSERT_EQ(log[i].thread, log[i + 1].thread) << "after frame " << log[i].counter;
    }
    EXPECT_GT(held, 0u);  // the workload did run multi-frame transactions
}

// One thread's work on its own device: word writes read back, block writes
// read back; every mismatch is recorded.
std::string exercise(const std::shared_ptr<SimulatedAdapter>& sim, bool legacy,
                     std::uint32_t address, int rounds) {
    Ravlon server(sim);
    server.oldDongle = legacy;
    std::ostringstream failures;
    if (server.OpenPort() != Successful || server.getHID() == legacy) return "open failed";
    for (int round = 0; round < rounds; ++round) {
        const auto word = static_cast<std::uint32_t>((address << 8) | round);
        std::uint32_t back = 0;
        if (server.put_Data(ReadWriteWord, kVoutCommand, address, word, false, 0) != Successful ||
            server.get_Data(ReadWriteWord, kVoutCommand, address, back) != Successful ||
            back != word) {
            failures << "word round " << round << ": " << std::hex << back << "\n";
        }
        const std::array<std::uint8_t, 3> block{static_cast<std::uint8_t>(address),
                                                static_cast<std::uint8_t>(round), 0x5A};
        std::array<std::uint8_t, 8> read{};
        std::int32_t n = 3;
        if (server.put_Block(kSerial, address, 3, block, false) != Successful ||
            server.get_Block(false, kSerial, address, n, read) != Successful || n != 3 ||
            !std::equal(block.begin(), block.end(), read.begin())) {
            failures << "block round " << round << "\n";
        }
    }
    return failures.str();
}

std::shared_ptr<SimulatedAdapter> boardWith(AdapterPresence presence,
                                            const std::vector<std::uint32_t>& addresses) {
    auto sim = std::make_shared<SimulatedAdapter>(presence);
    for (std::uint32_t a : addresses) {
        auto device = sim->addPmbusDevice(static_cast<std::uint8_t>(a));
        device->defineWord(kVoutCommand, 0);
        const std::uint8_t empty[] = {0, 0, 0};
        device->defineBlock(kSerial, empty, Access::ReadWrite);
    }
    sim->enableExchangeLog();
    return sim;
}

void runThreads(const std::shared_ptr<SimulatedAdapter>& sim, bool legacy,
                const std::vector<std::uint32_t>& addresses, int rounds) {
    std::vector<std::string> failures(addresses.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        threads.emplace_back([&, i] { failures[i] = exercise(sim, legacy, addresses[i], rounds); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(failures[i], "") << i;
    expectTransactionsUninterrupted(sim->exchangeLog());
}

TEST(OperationsConcurrency, LegacyMultiFrameTransactionsOfSeveralServersNeverInterleave) {
    const std::vector<std::uint32_t> addresses{0x40, 0x42, 0x44};
    runThreads(boardWith(AdapterPresence::Legacy, addresses), true, addresses, 4);
}

TEST(OperationsConcurrency, HidOperationsOfSeveralServersKeepTheirOwnResults) {
    const std::vector<std::uint32_t> addresses{0x50, 0x52, 0x54, 0x56};
    auto sim = boardWith(AdapterPresence::Hid, addresses);
    std::vector<std::string> failures(addresses.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        threads.emplace_back([&, i] { failures[i] = exercise(sim, false, addresses[i], 50); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(failures[i], "") << i;
}

}  // namespace
}  // namespace Korvane::Ravlon
