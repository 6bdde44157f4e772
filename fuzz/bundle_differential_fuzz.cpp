// Differential: one random sequence of reads, writes and placeholders, run
// bundled on one simulated board and unbundled on another, gives the same
// values and the same bytes on the bus.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <memory>
#include <vector>

#include "FuzzedUsbIo.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::fuzzing;

namespace {

// Turns the input into one fixed list of actions, replays that list on two servers and compares
// what came back. sequenceFrom draws the whole list before either server exists, so neither run
// can alter what the other is given. unbundled collects a value as each step completes, while
// bundled queues the steps and has its slots complete only after the closing setBundle. Each run
// gets its own board, because writes change device state that later reads see.
enum class Step : std::uint8_t {
    Read,
    BlockRead,
    Write,
    BlockWrite,
    Placeholder,
    kMaxValue = Placeholder
};

// The block steps pass only device and command on, so kind matters just for plain reads and
// writes.
struct Register {
    std::uint8_t device;
    std::uint8_t command;
    BusProtocol kind;
};

// Registers of the default board that every step can use without a NACK.
constexpr Register kReadable[] = {
    {0xB0, 0x00, ReadWriteByte}, {0xB0, 0x01, ReadWriteByte},     {0xB0, 0x19, ReadWriteByte},
    {0xB0, 0x98, ReadWriteByte}, {0xB4, 0x01, ReadWriteByte},     {0xB4, 0x98, ReadWriteByte},
    {0xB0, 0x79, ReadWriteWord}, {0xB0, 0x21, ReadWriteWord},     {0xB0, 0x88, ReadWriteWord},
    {0xB4, 0x21, ReadWriteWord}, {0xB0, 0x10, ReadWriteExtended}, {0xB4, 0x8C, ReadWriteWord},
};
constexpr Register kWritable[] = {
    {0xB0, 0x01, ReadWriteByte}, {0xB0, 0x02, ReadWriteByte}, {0xB4, 0x01, ReadWriteByte},
    {0xB0, 0x21, ReadWriteWord}, {0xB0, 0x24, ReadWriteWord}, {0xB4, 0x21, ReadWriteWord},
    {0xB0, 0x00, ReadWriteByte},  // PAGE: 0 or 1 only
};
constexpr Register kBlocks[] = {{0xB0, 0x99, ReadWriteBlock},
                                {0xB0, 0x9B, ReadWriteBlock},
                                {0xB0, 0x9E, ReadWriteBlock},
                                {0xB4, 0x9A, ReadWriteBlock}};
// At most 4, since a block read has to fit one 32-bit result slot.
constexpr std::int32_t kBlockLengths[] = {1, 2, 4};

// Fields a step does not use stay zero; a Placeholder uses none of them.
struct Action {
    Step step;
    Register reg;
    std::uint32_t value;
    std::int32_t length;
    std::array<std::uint8_t, 8> bytes;
};

// Input may run out in the middle of an action: the provider then yields each range's minimum, so
// the last action is still valid, for example a block write of length 1.
std::vector<Action> sequenceFrom(FuzzedDataProvider& in) {
    std::vector<Action> actions;
    while (in.remaining_bytes() > 0 && actions.size() < 80) {
        Action a{in.ConsumeEnum<Step>(), {}, 0, 0, {}};
        switch (a.step) {
            case Step::Read: a.reg = in.PickValueInArray(kReadable); break;
            case Step::BlockRead:
                a.reg = in.PickValueInArray(kBlocks);
                a.length = in.PickValueInArray(kBlockLengths);
                break;
            case Step::Write:
                a.reg = in.PickValueInArray(kWritable);
                // Other registers get all 32 bits, even byte-wide ones, so both paths must narrow
                // an oversized value alike.
                a.value = a.reg.command == 0x00 ? in.ConsumeIntegralInRange<std::uint32_t>(0, 1)
                                                : in.ConsumeIntegral<std::uint32_t>();
                break;
            case Step::BlockWrite:
                // This register is also in kBlocks, so a later block read can return what was
                // written here.
                a.reg = {0xB0, 0x9E, ReadWriteBlock};
                a.length = in.ConsumeIntegralInRange<std::int32_t>(1, 8);
                // Fills all 8 bytes whatever the length; only the first length bytes are sent.
                for (auto& b : a.bytes) b = in.ConsumeIntegral<std::uint8_t>();
                break;
            case Step::Placeholder: break;
        }
        actions.push_back(a);
    }
    return actions;
}

// Recording starts before the server opens the adapter, so both transcripts cover the same span.
std::shared_ptr<SimulatedAdapter> board() {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    sim->enableTranscript();
    return sim;
}

// Packs a block into one value, lowest byte first: {0x34, 0x12} with n = 2 gives 0x12, then
// 0x1234. n must not exceed 4, or the high bytes are shifted out.
std::uint32_t littleEndian(const std::uint8_t* bytes, std::int32_t n) {
    std::uint32_t v = 0;
    for (std::int32_t i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

void mustSucceed(Status s, const char* op) {
    if (s != Successful) violated("an unbundled step failed on the default board", op);
}

// Every step at once; the values of reads and placeholders in order.
std::vector<std::uint32_t> unbundled(Ravlon& server, const std::vector<Action>& actions) {
    std::vector<std::uint32_t> values;
    for (const Action& a : actions) {
        switch (a.step) {
            case Step::Read: {
                std::uint32_t v = 0;
                mustSucceed(server.get_Data(a.reg.kind, a.reg.command, a.reg.device, v),
                            "get_Data");
                // Every kind but the byte one keeps 16 bits, ReadWriteExtended included. The
                // bundled slots are compared unmasked, so they must hold no higher bits.
                values.push_back(a.reg.kind == ReadWriteByte ? v & 0xFF : v & 0xFFFF);
                break;
            }
            case Step::BlockRead: {
                // A copy, because the action is const and is replayed by the other run.
                std::int32_t n = a.length;
                std::uint8_t bytes[4] = {};
                mustSucceed(server.get_Block(false, a.reg.command, a.reg.device, n, bytes),
                            "get_Block");
                values.push_back(littleEndian(bytes, a.length));
                break;
            }
            case Step::Write:
                mustSucceed(
                    server.put_Data(a.reg.kind, a.reg.command, a.reg.device, a.value, false, 0),
                    "put_Data");
                break;
            case Step::BlockWrite:
                mustSucceed(
                    server.put_Block(a.reg.command, a.reg.device, a.length,
                                     std::span(a.bytes).first(static_cast<std::size_t>(a.length)),
                                     false),
                    "put_Block");
                break;
            // Holds the position: read, placeholder, read gives three values with 0 in the middle.
            case Step::Placeholder: values.push_back(0); break;
        }
    }
    return values;
}

std::vector<std::uint32_t> bundled(Ravlon& server, const std::vector<Action>& actions) {
    // An action fills at most one slot; the extra one keeps the array non-empty when there are no
    // actions.
    std::vector<std::uint32_t> slots(actions.size() + 1, 0);
    std::int32_t next = 0;
    server.setBundle(true);
    for (const Action& a : actions) {
        switch (a.step) {
            case Step::Read:
                (void)server.get_DataBundle(a.reg.kind, a.reg.command, a.reg.device, slots, next);
                break;
            case Step::BlockRead:
                (void)server.get_BlockBundle(a.reg.command, a.reg.device, a.length, slots, next);
                break;
            case Step::Write:
                (void)server.put_Data(a.reg.kind, a.reg.command, a.reg.device, a.value, false, 0);
                break;
            case Step::BlockWrite:
                (void)server.put_Block(a.reg.command, a.reg.device, a.length,
                                       std::span(a.bytes).first(static_cast<std::size_t>(a.length)),
                                       false);
                break;
            case Step::Placeholder: server.PushPlaceholder(); break;
        }
    }
    // Starts as Failed, so a flush that never reports a status counts as a failure.
    Status last = Failed;
    server.setBundle(false, slots, next, last);
    if (last != Successful) violated("the flush ending the batch failed", "setBundle");
    // Cuts the unused tail so that the comparison also checks the count: read, write, placeholder
    // starts with 4 slots and must end with 2. A negative index is clamped before the cast, which
    // would otherwise make it huge.
    slots.resize(static_cast<std::size_t>(std::max(next, 0)));
    return slots;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<Action> actions = sequenceFrom(input);

    auto plainSim = board();
    Ravlon plain(plainSim);
    if (plain.OpenPort() != Successful) violated("simulated adapter does not open", "OpenPort");
    const auto expected = unbundled(plain, actions);

    auto batchSim = board();
    Ravlon batch(batchSim);
    if (batch.OpenPort() != Successful) violated("simulated adapter does not open", "OpenPort");
    const auto got = bundled(batch, actions);

    if (got != expected) violated("bundled values differ from unbundled ones", "bundle");
    // Writes produce no value, so one that is lost or reordered may show only here.
    if (batchSim->transcript() != plainSim->transcript()) {
        violated("bundled bus transcript differs from the unbundled one", "bundle");
    }
    return 0;
}
