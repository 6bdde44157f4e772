// The guarded register operations get_Data and put_Data: one frame each.
#include "Benchmarks.h"
#include "InstantServer.h"
#include "Measure.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::uint32_t kSlave = 0xB0;
constexpr std::uint32_t kReadVout = 0x8B;

struct Case {
    const char* name;
    BusProtocol kind;
    std::int32_t pecOption;  // 1: the PEC builders
    bool lockFile = false;   // the adapter other processes can reach, through its lock file
};

// Reads: a byte, a word, a page-plus kind, with and without the PEC builder,
// and the word read whose PEC is verified.
constexpr Case kReads[] = {
    {"op/get_Data/byte", ReadWriteByte, 0},
    {"op/get_Data/byte_pec", ReadWriteByte, 1},
    {"op/get_Data/word", ReadWriteWord, 0},
    {"op/get_Data/word_pec", ReadWriteWord, 1},
    {"op/get_Data/page_plus_word", PagePlusReadWord, 0},
    {"op/get_Data/page_plus_word_pec", PagePlusReadWordWithPEC, 1},
    {"op/get_Data/word_verified_pec", ReadWriteWordWithPEC, 0},
    // The same word read plus the uncontended hold of the adapter's lock file
    // (one system call to take it, one to let it go).
    {"op/get_Data/word_lock_file", ReadWriteWord, 0, true},
};

constexpr Case kWrites[] = {
    {"op/put_Data/byte", ReadWriteByte, 0},
    {"op/put_Data/byte_pec", ReadWriteByte, 1},
    {"op/put_Data/word", ReadWriteWord, 0},
    {"op/put_Data/word_pec", ReadWriteWord, 1},
    {"op/put_Data/page_plus_word", PagePlusWriteWord, 0},
    {"op/put_Data/page_plus_word_pec", PagePlusWriteWordWithPEC, 1},
};

void addRead(const Case& c) {
    add(c.name, [c](benchmark::State& state, const Scope& scope) {
        InstantServer s(c.pecOption, c.lockFile);
        std::uint32_t value = 0;
        auto op = [&] { return s.server.get_Data(c.kind, kReadVout, kSlave, value); };
        if (!expectSuccess(state, op(), "get_Data failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] {
            last = op();
            benchmark::DoNotOptimize(value);
        });
        expectSuccess(state, last, "get_Data failed");
    });
}

// Writes end with a STOP and pause 0 ms: the pause is the caller's, not the
// library's cost. The value stays the same, so that the instant adapter
// answers from its last frame and adds the least of its own.
void addWrite(const Case& c) {
    add(c.name, [c](benchmark::State& state, const Scope& scope) {
        InstantServer s(c.pecOption);
        const std::uint32_t value = 0x0266;
        auto op = [&] {
            return s.server.put_Data(c.kind, pmbus::kVoutCommand, kSlave, value, false, 0);
        };
        if (!expectSuccess(state, op(), "put_Data failed")) return;
        Status last = Successful;
        measure(state, scope.with(*s.adapter), [&] { last = op(); });
        expectSuccess(state, last, "put_Data failed");
    });
}

}  // namespace

void registerRegisterBenchmarks() {
    for (const Case& c : kReads) addRead(c);
    for (const Case& c : kWrites) addWrite(c);
}

}  // namespace Korvane::Ravlon::bench
