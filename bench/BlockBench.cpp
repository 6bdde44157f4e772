// The guarded block operations get_Block and put_Block, PEC off: a short
// block and the longest that fits one frame's read (27 bytes); get_LongBlock
// over the frames its count byte asks for; a plain-I2C register read through
// transferMessages.
#include <array>

#include "ravlon/PacketErrorCode.h"
#include "ravlon/Simulator.h"

#include "Benchmarks.h"
#include "InstantServer.h"
#include "Measure.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::uint32_t kSlave = 0xB0;
constexpr std::uint32_t kMfrId = 0x99;

void addGet(const char* name, std::int32_t bytes) {
    add(name, [bytes](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        std::array<std::uint8_t, 32> data{};
        std::int32_t count = bytes;
        auto op = [&] { return s.server.get_Block(false, kMfrId, kSlave, count, data); };
        if (!expectSuccess(state, op(), "get_Block failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] {
            last = op();
            benchmark::DoNotOptimize(data);
        });
        expectSuccess(state, last, "get_Block failed");
    });
}

void addPut(const char* name, std::int32_t bytes) {
    add(name, [bytes](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        std::array<std::uint8_t, 32> data{};
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        auto op = [&] { return s.server.put_Block(kMfrId, kSlave, bytes, data, false); };
        if (!expectSuccess(state, op(), "put_Block failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] { last = op(); });
        expectSuccess(state, last, "put_Block failed");
    });
}

// The command code whose block the instant adapter announces with `count`:
// it answers each read with the CRC-8 of the bytes before it in the frame, so
// the count byte is the CRC of address, command and read address.
std::uint32_t commandAnnouncing(std::uint8_t count) {
    for (unsigned c = 0; c < 256; ++c) {
        const std::array<std::uint8_t, 3> head{kSlave, static_cast<std::uint8_t>(c), kSlave | 1};
        if (smbusPec(head) == count) return c;
    }
    return 0;
}

void addGetLong(const char* name, std::uint8_t bytes) {
    add(name, [bytes](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        std::array<std::uint8_t, 255> data{};
        std::int32_t count = 0;
        const std::uint32_t command = commandAnnouncing(bytes);
        auto op = [&] { return s.server.get_LongBlock(command, kSlave, count, data); };
        if (!expectSuccess(state, op(), "get_LongBlock failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] {
            last = op();
            benchmark::DoNotOptimize(data);
        });
        expectSuccess(state, last, "get_LongBlock failed");
    });
}

void addTransfer(const char* name) {
    add(name, [](benchmark::State& state, const Scope& scope) {
        InstantServer s;
        std::array<std::uint8_t, 1> command{0x8B};
        std::array<std::uint8_t, 2> word{};
        const std::array<I2cMessage, 2> messages{{{kSlave, false, command}, {kSlave, true, word}}};
        auto op = [&] { return s.server.transferMessages(messages); };
        if (!expectSuccess(state, op(), "transferMessages failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] {
            last = op();
            benchmark::DoNotOptimize(word);
        });
        expectSuccess(state, last, "transferMessages failed");
    });
}

}  // namespace

void registerBlockBenchmarks() {
    addGet("op/get_Block/4_bytes", 4);
    addGet("op/get_Block/27_bytes", 27);
    addPut("op/put_Block/4_bytes", 4);
    addPut("op/put_Block/27_bytes", 27);
    addGetLong("op/get_LongBlock/32_bytes", 32);
    addGetLong("op/get_LongBlock/255_bytes", 255);
    addTransfer("op/transferMessages/write_1_read_2");
}

}  // namespace Korvane::Ravlon::bench
