/*
 * Runs one library operation at a time, chosen and fed by the fuzzer input, and stops the program
 * when an outcome breaks a rule. Each table entry joins a name and its permitted statuses to a
 * lambda that draws the arguments and checks its own outputs. runOneOperation adds the checks
 * common to all entries and keeps Caller::queued, a model of how many result entries the library
 * holds, in step with nextIndex. finishRun ends an active batch and compares the model with the
 * library's own count. An operation that adds or drops entries must therefore tell the model,
 * through its queues flag, dropsQueues or queued itself.
 */
#include "Operations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Trace.h"

namespace Korvane::Ravlon::fuzzing {

namespace {

using Mask = std::uint32_t;
// Gives each status its own bit, so that one word can hold a set of them. The shift is only
// defined for status values from 0 to 31.
constexpr Mask bit(Status s) { return 1u << static_cast<unsigned>(s); }

// The statuses each family of operations documents.
constexpr Mask kGuarded = bit(Successful) | bit(Failed);
constexpr Mask kDataBundle = kGuarded | bit(Bundle);
// The sets below build on this one: a status added here becomes acceptable for the exchange, read
// builder and write builder operations too.
constexpr Mask kFlush = bit(Successful) | bit(Timeout) | bit(Failed);
constexpr Mask kExchange = kFlush | bit(NoUSB);
constexpr Mask kReadBuilder = kExchange | bit(BadPEC);
constexpr Mask kWriteBuilder = kExchange | bit(Bundle);
constexpr Mask kOpen = bit(Successful) | bit(NoUSB);
constexpr Mask kNone = 0;  // no status to check

// The name doubles as Caller::current while the operation runs, so it has to outlive the call; the
// tables use string literals.
struct Operation {
    const char* name;
    Mask allowed;
    // Runs the operation; sets *queues when it queued one result entry.
    std::function<Status(Caller&, bool& queues)> run;
};

// The kinds for which a bundled read is expected to add a result entry. The model in
// runOneOperation goes wrong if this list and the library disagree.
bool batchableKind(BusProtocol kind) {
    return kind == ReadWriteByte || kind == ReadWriteWord || kind == ReadWriteExtended;
}

// Half of the draws are a single byte, a quarter lie in 0xB0 to 0xB4 and a quarter are any 32-bit
// value, so callers also pass words too wide for a byte or a 16-bit field.
std::uint32_t fuzzedWord(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.ConsumeIntegral<std::uint32_t>();
        case 1: return in.ConsumeIntegralInRange<std::uint32_t>(0xB0, 0xB4);
        default: return in.ConsumeIntegral<std::uint8_t>();
    }
}

// Half of the draws come from the edge list, the rest from -4 to 40. Block arrays hold 0 to 40
// bytes, so a count is often negative or larger than its array, for example 32 with an array of 5.
std::int32_t fuzzedCount(FuzzedDataProvider& in) {
    static constexpr std::int32_t kEdges[] = {-1,
                                              0,
                                              1,
                                              2,
                                              3,
                                              4,
                                              5,
                                              26,
                                              27,
                                              28,
                                              31,
                                              32,
                                              255,
                                              256,
                                              std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()};
    if (in.ConsumeBool()) return in.PickValueInArray(kEdges);
    return in.ConsumeIntegralInRange<std::int32_t>(-4, 40);
}

// ConsumeFloatingPoint yields finite numbers only, so the infinities and NaN can come only from
// the edge list.
double fuzzedReal(FuzzedDataProvider& in) {
    static constexpr double kEdges[] = {0.0,
                                        -0.0,
                                        1.0,
                                        -1.0,
                                        1023.0,
                                        1023.4,
                                        -1024.0,
                                        33521664.0,
                                        1e30,
                                        -1e30,
                                        1e-30,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::max()};
    if (in.ConsumeBool()) return in.PickValueInArray(kEdges);
    return in.ConsumeFloatingPoint<double>();
}

// A block array of fuzzed size, its guards checked after the operation.
struct Block {
    // Size 0 is possible: data() then points straight at the trailing guard, and writing even one
    // byte shows.
    explicit Block(FuzzedDataProvider& in)
        : bytes(in.ConsumeIntegralInRange<std::size_t>(0, 40), in.ConsumeIntegral<std::uint8_t>()) {
    }
    Guarded<std::uint8_t> bytes;
    void check(const char* op) const {
        if (!bytes.intact()) violated("write past the caller's byte array", op);
    }
};

// The result array as a batched read gets it: whole, or cut short.
std::span<std::uint32_t> resultsFor(Caller& c) {
    // One call in eight gets a prefix of the array, which may be empty. The cut changes only the
    // span: the storage and its guards stay the same, so runOneOperation can check them after any
    // operation.
    std::span<std::uint32_t> all = c.results.span();
    if (c.input.ConsumeIntegralInRange<int>(0, 7) != 0) return all;
    return all.first(c.input.ConsumeIntegralInRange<std::size_t>(0, all.size()));
}

// An output value that must stay as it was when the operation fails.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// Runs a read on a value preset to kUntouched and demands that the preset survives unless the
// status is Successful. The callable may add checks of its own on the value before it returns the
// status.
template <class Read>
Status readValue(Caller& c, Read&& read) {
    std::uint32_t val = kUntouched;
    const Status s = read(val);
    if (s != Successful && val != kUntouched)
        violated("output written by a failed read", c.current);
    return s;
}

// Does for a scaled value and its raw word what readValue does for one word. A NaN written by a
// failed read is caught as well, because NaN compares unequal to the preset -12345.0.
template <class Read>
Status readScaled(Caller& c, Read&& read) {
    double val = -12345.0;
    std::uint32_t raw = kUntouched;
    const Status s = read(val, raw);
    if (s != Successful && (val != -12345.0 || raw != kUntouched)) {
        violated("output written by a failed scaled read", c.current);
    }
    return s;
}

// The casts keep the low 16 bits of each fuzzed word, so 0x120B0 is passed as 0x20B0. count goes
// in as the request and comes back as the number of bytes reported.
Status processCall(Caller& c, bool withPec) {
    Block block(c.input);
    std::int32_t count = fuzzedCount(c.input);
    const Status s = withPec ? c.server.buildWriteBlockReadBlockHIDwithPEC(
                                   static_cast<std::uint16_t>(fuzzedWord(c.input)),
                                   static_cast<std::uint16_t>(fuzzedWord(c.input)), count,
                                   block.bytes.span(), c.input.ConsumeBool())
                             : c.server.buildWriteBlockReadBlockHID(
                                   static_cast<std::uint16_t>(fuzzedWord(c.input)),
                                   static_cast<std::uint16_t>(fuzzedWord(c.input)), count,
                                   block.bytes.span(), c.input.ConsumeBool());
    block.check(c.current);
    // Only a successful call is held to its count; after a failure count may still be the fuzzed
    // one, such as -1. The sign is tested first because the cast would turn a negative count into
    // a huge size.
    if (s == Successful && (count < 0 || static_cast<std::size_t>(count) > block.bytes.size())) {
        violated("process call reports more bytes than the array holds", c.current);
    }
    return s;
}

// Calls one of the four setBundle overloads, chosen by form. The two without a status argument
// give nothing to check, so Successful stands in for them. Entries delivered through nextIndex are
// not counted here, as runOneOperation sees the index move.
Status setBundleChecked(Caller& c, int form) {
    const bool enable = c.input.ConsumeBool();
    // Read before the call, since setBundle may change the mode that its return value is compared
    // with.
    const bool before = c.server.getBundle();
    Status last = static_cast<Status>(99);
    bool previous = false;
    switch (form) {
        case 0:
            previous = c.server.setBundle(enable);
            last = Successful;
            break;
        case 1: previous = c.server.setBundle(enable, last); break;
        case 2:
            previous = c.server.setBundle(enable, resultsFor(c), c.nextIndex);
            last = Successful;
            break;
        default: previous = c.server.setBundle(enable, resultsFor(c), c.nextIndex, last); break;
    }
    if (previous != before)
        violated("setBundle returned another mode than the one before", c.current);
    // Left on from a HID connection while another adapter is open, the mode
    // is switched off by dropping the batch and its entries.
    if (before && !enable && !c.server.getHID()) c.dropsQueues = true;
    return last;
}

// The table is built on the first call and then shared. runOneOperation picks entries by position,
// so adding, removing or moving one changes which operation a saved input runs.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = {
        {"get_Status", kGuarded, [](Caller& c, bool&) { return c.server.get_Status(); }},
        {"get_Version", kGuarded,
         [](Caller& c, bool&) {
             std::uint32_t v = kUntouched;
             const Status s = c.server.get_Version(v);
             if (s == Successful && v != 2) violated("get_Version value", c.current);
             return s;
         }},
        {"get", kNone,
         [](Caller& c, bool&) {
             // Compares the complete version, so this literal has to change together with the
             // library's version.
             if (!(Ravlon::get() == LibraryVersion{5, 0, 4, 8215}))
                 violated("library version", c.current);
             return Successful;
         }},
        {"checkFirmwareVersion", bit(Successful),
         [](Caller&, bool&) {
             std::uint32_t v = 0;
             return Ravlon::checkFirmwareVersion(v);
         }},
        {"get_Parallel", kGuarded,
         [](Caller& c, bool&) {
             return readValue(c, [&](std::uint32_t& v) {
                 const Status s = c.server.get_Parallel(v);
                 // Tested on success only: after a failure v still holds kUntouched, which is
                 // itself above 0xFFFF.
                 if (s == Successful && v > 0xFFFF)
                     violated("parallel port wider than 16 bits", c.current);
                 return s;
             });
         }},
        {"put_Parallel", kGuarded,
         [](Caller& c, bool&) { return c.server.put_Parallel(fuzzedWord(c.input)); }},
        {"get_DongleVer", kGuarded,
         [](Caller& c, bool&) {
             return readValue(c, [&](std::uint32_t& v) {
                 const Status s = c.server.get_DongleVer(v);
                 if (s == Successful && v > 0xFF)
                     violated("firmware version wider than 8 bits", c.current);
                 return s;
             });
         }},
        {"CheckStartingPages", kNone,
         [](Caller& c, bool&) {
             // 253 addresses: run it rarely.
             if (c.input.ConsumeIntegralInRange<int>(0, 15) == 0) c.server.CheckStartingPages();
             return Successful;
         }},
        {"setPecOption", kNone,
         [](Caller& c, bool&) {
             // The getter must return exactly what was set, negative values included, so a setter
             // that clamps the option would be reported here.
             static constexpr std::int32_t kOptions[] = {
                 -1, 0, 1, 2, 3, std::numeric_limits<std::int32_t>::min()};
             const std::int32_t option = c.input.PickValueInArray(kOptions);
             c.server.setPecOption(option);
             if (c.server.getPecOption() != option) violated("PEC option not kept", c.current);
             return Successful;
         }},
        {"getRxPec", kNone,
         [](Caller& c, bool&) {
             (void)c.server.getRxPec();
             return Successful;
         }},
        {"get_Data", kGuarded,
         [](Caller& c, bool&) {
             // Each argument is drawn in a statement of its own, which fixes the order in which
             // the input is used. The lambda then only captures finished values.
             const BusProtocol kind = fuzzedKind(c.input);
             const std::uint32_t a = fuzzedWord(c.input);
             const std::uint32_t sa = fuzzedWord(c.input);
             return readValue(c,
                              [&](std::uint32_t& v) { return c.server.get_Data(kind, a, sa, v); });
         }},
        {"put_Data", kGuarded,
         [](Caller& c, bool&) {
             const BusProtocol kind = fuzzedKind(c.input);
             const std::uint32_t a = fuzzedWord(c.input);
             const std::uint32_t sa = fuzzedWord(c.input);
             const std::uint32_t v = fuzzedWord(c.input);
             const bool group = c.input.ConsumeBool();
             // The delay never goes above 1, which keeps the run from being spent on waiting; zero
             // and negative delays are tried too.
             const std::int32_t delay = c.input.ConsumeIntegralInRange<std::int32_t>(-2, 1);
             return c.server.put_Data(kind, a, sa, v, group, delay);
         }},
        {"put_ControlByte", kGuarded,
         [](Caller& c, bool&) { return c.server.put_ControlByte(fuzzedWord(c.input)); }},
        {"get_Block", kGuarded,
         [](Caller& c, bool&) {
             Block block(c.input);
             std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.get_Block(c.input.ConsumeBool(), fuzzedWord(c.input),
                                                 fuzzedWord(c.input), count, block.bytes.span());
             // Checked whatever the status, because a call that fails must not write past the
             // array either.
             block.check(c.current);
             return s;
         }},
        {"put_Block", kGuarded,
         [](Caller& c, bool&) {
             Block block(c.input);
             const std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.put_Block(fuzzedWord(c.input), fuzzedWord(c.input), count,
                                                 block.bytes.span(), c.input.ConsumeBool());
             block.check(c.current);
             return s;
         }},
        {"get_LongBlock", kGuarded,
         [](Caller& c, bool&) {
             Block block(c.input);
             // count is overwritten by the call, so its starting value and a copy of the array are
             // kept for the check after a failure.
             const std::int32_t start = fuzzedCount(c.input);
             std::int32_t count = start;
             std::vector<std::uint8_t> before(block.bytes.data(),
                                              block.bytes.data() + block.bytes.size());
             const Status s = c.server.get_LongBlock(fuzzedWord(c.input), fuzzedWord(c.input),
                                                     count, block.bytes.span());
             block.check(c.current);
             if (s == Successful &&
                 (count < 0 || static_cast<std::size_t>(count) > block.bytes.size())) {
                 violated("long block reports more bytes than the array holds", c.current);
             }
             // A failed long read has to leave no trace. With a start of 27 and status Failed,
             // count must still be 27 and every byte must equal the copy, even if part of the
             // block had already arrived.
             if (s != Successful && (count != start || !std::equal(before.begin(), before.end(),
                                                                   block.bytes.data()))) {
                 violated("a failed long block read changed the count or the array", c.current);
             }
             return s;
         }},
        {"transferMessages", kGuarded,
         [](Caller& c, bool&) {
             // Up to a few more messages than the limit, each with its own
             // guarded buffer, now and then one above the byte limit.
             const std::size_t n =
                 c.input.ConsumeIntegralInRange<std::size_t>(0, kI2cMaxMessages + 2);
             std::vector<Guarded<std::uint8_t>> buffers;
             std::vector<I2cMessage> messages;
             buffers.reserve(n);
             for (std::size_t i = 0; i < n; ++i) {
                 // One buffer in 64 has exactly the byte limit or one byte more; the others hold 0
                 // to 40 bytes, which keeps most transfers small.
                 const std::size_t size =
                     c.input.ConsumeIntegralInRange<int>(0, 63) == 0
                         ? kI2cMaxMessageBytes + c.input.ConsumeIntegralInRange<std::size_t>(0, 1)
                         : c.input.ConsumeIntegralInRange<std::size_t>(0, 40);
                 buffers.emplace_back(size, c.input.ConsumeIntegral<std::uint8_t>());
             }
             // The spans are taken once all buffers exist, so no growth of the vector can happen
             // while messages point into them.
             for (auto& buffer : buffers) {
                 messages.push_back({fuzzedWord(c.input), c.input.ConsumeBool(), buffer.span()});
             }
             const Status s = c.server.transferMessages(messages);
             // Every buffer is checked, also those of messages that a failed transfer may not have
             // reached.
             for (const auto& buffer : buffers) {
                 if (!buffer.intact()) violated("write past a message's buffer", c.current);
             }
             return s;
         }},
        {"buildReadHID", kReadBuilder,
         [](Caller& c, bool&) {
             // The value read is dropped here; the entry relies on the status check in
             // runOneOperation.
             std::uint32_t v = 0;
             return c.server.buildReadHID(fuzzedKind(c.input),
                                          c.input.ConsumeIntegral<std::uint16_t>(),
                                          c.input.ConsumeIntegral<std::uint16_t>(), v,
                                          c.input.ConsumeIntegral<std::uint16_t>());
         }},
        {"buildReadHIDwithPEC", kReadBuilder,
         [](Caller& c, bool&) {
             std::uint32_t v = 0;
             return c.server.buildReadHIDwithPEC(fuzzedKind(c.input),
                                                 c.input.ConsumeIntegral<std::uint16_t>(),
                                                 c.input.ConsumeIntegral<std::uint16_t>(), v,
                                                 c.input.ConsumeIntegral<std::uint16_t>());
         }},
        {"buildWriteHID", kWriteBuilder,
         [](Caller& c, bool&) {
             return c.server.buildWriteHID(fuzzedKind(c.input),
                                           c.input.ConsumeIntegral<std::uint16_t>(),
                                           c.input.ConsumeIntegral<std::uint16_t>(),
                                           fuzzedWord(c.input), c.input.ConsumeBool());
         }},
        {"buildWriteHIDwithPEC", kWriteBuilder,
         [](Caller& c, bool&) {
             return c.server.buildWriteHIDwithPEC(fuzzedKind(c.input),
                                                  c.input.ConsumeIntegral<std::uint16_t>(),
                                                  c.input.ConsumeIntegral<std::uint16_t>(),
                                                  fuzzedWord(c.input), c.input.ConsumeBool());
         }},
        {"buildReadBlockHID", kExchange,
         [](Caller& c, bool&) {
             Block block(c.input);
             std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.buildReadBlockHID(c.input.ConsumeIntegral<std::uint16_t>(),
                                                         c.input.ConsumeIntegral<std::uint16_t>(),
                                                         count, block.bytes.span());
             block.check(c.current);
             return s;
         }},
        {"buildReadBlockHIDwithPEC", kExchange,
         [](Caller& c, bool&) {
             Block block(c.input);
             std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.buildReadBlockHIDwithPEC(
                 c.input.ConsumeIntegral<std::uint16_t>(), c.input.ConsumeIntegral<std::uint16_t>(),
                 count, block.bytes.span());
             block.check(c.current);
             return s;
         }},
        {"buildWriteBlockHID", kWriteBuilder,
         [](Caller& c, bool&) {
             Block block(c.input);
             const std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.buildWriteBlockHID(
                 c.input.ConsumeIntegral<std::uint16_t>(), c.input.ConsumeIntegral<std::uint16_t>(),
                 count, block.bytes.span(), c.input.ConsumeBool());
             block.check(c.current);
             return s;
         }},
        {"buildWriteBlockHIDwithPEC", kWriteBuilder,
         [](Caller& c, bool&) {
             Block block(c.input);
             const std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.buildWriteBlockHIDwithPEC(
                 c.input.ConsumeIntegral<std::uint16_t>(), c.input.ConsumeIntegral<std::uint16_t>(),
                 count, block.bytes.span(), c.input.ConsumeBool());
             block.check(c.current);
             return s;
         }},
        {"buildWriteBlockReadBlockHID", kExchange,
         [](Caller& c, bool&) { return processCall(c, false); }},
        {"buildWriteBlockReadBlockHIDwithPEC", kExchange,
         [](Caller& c, bool&) { return processCall(c, true); }},
        {"WRITE_SMBALERT_MASK", kExchange,
         [](Caller& c, bool&) {
             const std::uint16_t mask = c.input.ConsumeIntegral<std::uint16_t>();
             return c.server.WRITE_SMBALERT_MASK(c.input.ConsumeIntegral<std::uint16_t>(),
                                                 c.input.ConsumeIntegral<std::uint16_t>(), mask);
         }},
        {"READ_SMBALERT_MASK", kExchange,
         [](Caller& c, bool&) {
             std::uint16_t mask = 0;
             const Status s =
                 c.server.READ_SMBALERT_MASK(c.input.ConsumeIntegral<std::uint16_t>(),
                                             c.input.ConsumeIntegral<std::uint16_t>(), mask);
             // Holds for every status: mask starts at 0, so a failed read that leaves it alone
             // passes.
             if (mask > 0xFF) violated("mask wider than a byte", c.current);
             return s;
         }},
        {"setBundle(enable)", kFlush, [](Caller& c, bool&) { return setBundleChecked(c, 0); }},
        {"setBundle(enable, lastStatus)", kFlush,
         [](Caller& c, bool&) { return setBundleChecked(c, 1); }},
        {"setBundle(enable, data, nextIndex)", kFlush,
         [](Caller& c, bool&) { return setBundleChecked(c, 2); }},
        {"setBundle(enable, data, nextIndex, lastStatus)", kFlush,
         [](Caller& c, bool&) { return setBundleChecked(c, 3); }},
        {"get_DataBundle", kDataBundle,
         [](Caller& c, bool& queues) {
             const BusProtocol kind = fuzzedKind(c.input);
             const Status s = c.server.get_DataBundle(
                 kind, c.input.ConsumeIntegral<std::uint16_t>(),
                 c.input.ConsumeIntegral<std::uint16_t>(), resultsFor(c), c.nextIndex);
             // Evaluated after the call, so it reflects the mode and connection the operation left
             // behind. The status plays no part: an entry is expected whenever the kind can be
             // batched and the library is queueing.
             queues = batchableKind(kind) && c.queueing();
             return s;
         }},
        {"get_BlockBundle", kGuarded,
         [](Caller& c, bool& queues) {
             const std::int32_t count = fuzzedCount(c.input);
             const Status s =
                 c.server.get_BlockBundle(c.input.ConsumeIntegral<std::uint16_t>(),
                                          fuzzedWord(c.input), count, resultsFor(c), c.nextIndex);
             // Only counts of 1, 2 and 4 queue anything, and each adds one entry however many
             // bytes it asks for. A count of 3 leaves the model unchanged.
             queues = (count == 1 || count == 2 || count == 4) && c.queueing();
             return s;
         }},
        {"buildReadHID_Bundle", kWriteBuilder,
         [](Caller& c, bool& queues) {
             const BusProtocol kind = fuzzedKind(c.input);
             const Status s = c.server.buildReadHID_Bundle(
                 kind, c.input.ConsumeIntegral<std::uint16_t>(),
                 c.input.ConsumeIntegral<std::uint16_t>(), resultsFor(c), c.nextIndex);
             queues = batchableKind(kind) && c.queueing();
             return s;
         }},
        {"buildReadBlockHID_Bundle", kWriteBuilder,
         [](Caller& c, bool& queues) {
             const std::int32_t count = fuzzedCount(c.input);
             const Status s = c.server.buildReadBlockHID_Bundle(
                 c.input.ConsumeIntegral<std::uint16_t>(), c.input.ConsumeIntegral<std::uint16_t>(),
                 count, resultsFor(c), c.nextIndex);
             queues = (count == 1 || count == 2 || count == 4) && c.queueing();
             return s;
         }},
        {"flushOutputBuf", kFlush, [](Caller& c, bool&) { return c.server.flushOutputBuf(); }},
        {"flushOutputBuf_Bundle", kFlush,
         [](Caller& c, bool&) {
             // Entries delivered by this flush show up as a move of nextIndex, which
             // runOneOperation takes off the model.
             return c.server.flushOutputBuf_Bundle(resultsFor(c), c.nextIndex);
         }},
        {"PushPlaceholder", kNone,
         [](Caller& c, bool& queues) {
             c.server.PushPlaceholder();
             // Unlike the bundled reads, a placeholder counts even with the batch mode off, so
             // entries can be queued while queueing() is false.
             queues = true;
             return Successful;
         }},
        {"clearQueues", kNone,
         [](Caller& c, bool&) {
             c.server.clearQueues();
             // nextIndex is not passed to clearQueues, so the move seen by runOneOperation cannot
             // account for the lost entries and the model is reset here.
             c.queued = 0;
             return Successful;
         }},
        {"get_Literal", kGuarded,
         [](Caller& c, bool&) {
             const std::uint32_t a = fuzzedWord(c.input);
             const std::uint32_t sa = fuzzedWord(c.input);
             const BusProtocol kind = fuzzedKind(c.input);
             // The raw word is captured along with the scaled value, so readScaled can tell
             // whether a failure touched either of them.
             return readScaled(c, [&](double& v, std::uint32_t& raw) {
                 return c.server.get_Literal(a, sa, v, raw, kind);
             });
         }},
        {"get_Linear", kGuarded,
         [](Caller& c, bool&) {
             const std::uint32_t a = fuzzedWord(c.input);
             const std::uint32_t sa = fuzzedWord(c.input);
             const BusProtocol kind = fuzzedKind(c.input);
             return readScaled(c, [&](double& v, std::uint32_t& raw) {
                 return c.server.get_Linear(a, sa, v, raw, kind);
             });
         }},
        {"put_Literal", kGuarded,
         [](Caller& c, bool&) {
             return c.server.put_Literal(fuzzedWord(c.input), fuzzedWord(c.input),
                                         fuzzedReal(c.input), c.input.ConsumeBool(),
                                         fuzzedKind(c.input));
         }},
        {"put_Linear", kGuarded,
         [](Caller& c, bool&) {
             return c.server.put_Linear(fuzzedWord(c.input), fuzzedWord(c.input),
                                        fuzzedReal(c.input), c.input.ConsumeBool(),
                                        fuzzedKind(c.input));
         }},
        {"conversions", kNone,
         [](Caller& c, bool&) {
             using C = PMBusFloatConverter;
             // Any float may arrive here, including NaN and the infinities. The encoder still has
             // to give a 16-bit word, and that word has to decode to a finite number.
             const auto f = static_cast<float>(fuzzedReal(c.input));
             const std::uint32_t e = c.input.ConsumeIntegral<std::uint32_t>();
             const std::uint32_t word = C::float2unsigned(f);
             if (word > 0xFFFF) violated("LINEAR11 word wider than 16 bits", c.current);
             if (!std::isfinite(C::unsigned2literal(word)))
                 violated("LINEAR11 decode not finite", c.current);
             // Both names must agree for any 32-bit second argument. The comparison is between
             // encoded words, so a NaN input does not upset it.
             if (C::LinearToUnsigned(f, e) != C::float2unsigned(f, e)) {
                 violated("the two LINEAR16 encoder names differ", c.current);
             }
             (void)C::unsigned2linear(c.input.ConsumeIntegral<std::uint32_t>(), e);
             (void)C::signExtend(c.input.ConsumeIntegral<std::uint32_t>(),
                                 c.input.ConsumeIntegral<std::int32_t>());
             return Successful;
         }},
    };
    return table;
}

// Opening and closing, for the sequences that exercise them.
const std::vector<Operation>& connectionOperations() {
    // runOneOperation places these after the entries of operations(), and only when withConnection
    // is set. Dispose tells the model that the entries are gone; OpenPort and Reset do not, so
    // entries are expected to survive them.
    static const std::vector<Operation> table = {
        {"OpenPort", kOpen, [](Caller& c, bool&) { return c.server.OpenPort(); }},
        {"Reset", kOpen, [](Caller& c, bool&) { return c.server.Reset(); }},
        {"Dispose", kNone,
         [](Caller& c, bool&) {
             // The batch and its entries go with the connection.
             c.server.Dispose();
             c.dropsQueues = true;
             return Successful;
         }},
        {"getHID", kNone,
         [](Caller& c, bool&) {
             (void)c.server.getHID();
             return Successful;
         }},
        {"oldDongle", kNone,
         [](Caller& c, bool&) {
             c.server.oldDongle = c.input.ConsumeBool();
             return Successful;
         }},
    };
    return table;
}

// The number of queued entries, as clearQueues reports it on the trace.
std::int64_t clearQueuesCount(Ravlon& server) {
    // Clears the queues as a side effect, so the count can be taken only once. The quiet stream
    // must be put back before this local stream is destroyed, or the library would keep a pointer
    // to a dead object.
    std::ostringstream trace;
    setTraceStream(&trace);
    server.clearQueues();
    setTraceStream(&quietStream());
    const std::string text = trace.str();
    const std::string key = "index_queue count = ";
    const auto at = text.find(key);
    // A reworded trace line gives -1, which finishRun reports as a mismatch instead of passing
    // over it. For a line ending in "count = 3" the text after the key starts with 3, and stoll
    // stops at the first character that is no digit.
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + key.size()));
}

}  // namespace

// The result array has 0 to 48 elements. nextIndex normally starts at 0, but about one run in
// sixteen draws a start from -3 to 3, so the library also meets an index that lies before the
// array.
Caller::Caller(Ravlon& s, FuzzedDataProvider& in)
    : server(s), input(in), results(in.ConsumeIntegralInRange<std::size_t>(0, 48)) {
    nextIndex = in.ConsumeIntegralInRange<int>(0, 15) == 0
                    ? in.ConsumeIntegralInRange<std::int32_t>(-3, 3)
                    : 0;
}

// Probes the connection with a bundled read of a kind that batchableKind excludes, so the probe
// adds nothing to the model. The empty span and the throwaway index keep results and nextIndex out
// of it. Any status other than NoUSB counts as open.
bool Caller::readHandleOpen() {
    std::int32_t unused = 0;
    return server.buildReadHID_Bundle(SendByte, 0, 0, {}, unused) != NoUSB;
}

// The probe comes last, so it runs only when the batch mode is on and the adapter is HID.
bool Caller::queueing() { return server.getBundle() && server.getHID() && readHandleOpen(); }

// One draw in sixteen is any 32-bit value, so the library also has to cope with kinds far outside
// its list; the rest lie in 0 to 25.
BusProtocol fuzzedKind(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
        return static_cast<BusProtocol>(in.ConsumeIntegral<std::int32_t>());
    return static_cast<BusProtocol>(in.ConsumeIntegralInRange<std::int32_t>(0, 25));
}

// The order inside matters: the name is recorded before the call so that a check within the
// operation can report it, and the model is updated only after the status and the guards have
// passed.
void runOneOperation(Caller& c, bool withConnection) {
    const auto& ops = operations();
    const auto& more = connectionOperations();
    const std::size_t count = ops.size() + (withConnection ? more.size() : 0);
    const std::size_t pick = c.input.ConsumeIntegralInRange<std::size_t>(0, count - 1);
    const Operation& op = pick < ops.size() ? ops[pick] : more[pick - ops.size()];
    c.current = op.name;
    if (tracing()) std::fprintf(stderr, "op %s\n", op.name);

    // Held in 64 bits so that the difference of two 32-bit indexes cannot overflow, for instance
    // from -3 to the largest int32.
    const std::int64_t before = c.nextIndex;
    bool queues = false;
    const Status s = op.run(c, queues);
    if (op.allowed != kNone && (op.allowed & bit(s)) == 0) violated("undocumented status", op.name);
    if (!c.results.intact()) violated("write past the caller's result array", op.name);

    // The index may only move forward, and by no more than the entries queued before this
    // operation. An entry the operation itself queues is not yet in the model at this point.
    const std::int64_t moved = static_cast<std::int64_t>(c.nextIndex) - before;
    if (moved < 0 || moved > c.queued)
        violated("nextIndex moved by more than the entries queued", op.name);
    // Deliveries come off first, then a drop empties the model, then the new entry is added. If 3
    // entries were waiting and a read delivers them before queuing its own, the model goes from 3
    // to 0 and ends at 1; adding the entry before the drop would lose it.
    c.queued -= moved;
    if (c.dropsQueues) c.queued = 0;
    // The flag speaks for one operation only; left set, it would empty the model again after the
    // next one.
    c.dropsQueues = false;
    if (queues) ++c.queued;
}

// Checks the model against the library in two ways: by the entries the last flush delivers, and by
// the length the library itself reports for its queue.
void finishRun(Caller& c) {
    c.current = "end of run";
    if (c.queueing()) {
        // One more read makes the batch non-empty, so the extraction that
        // ends the batch delivers every entry.
        const std::int64_t before = c.nextIndex;
        (void)c.server.get_DataBundle(ReadWriteByte, 0x20, 0xB0, c.results.span(), c.nextIndex);
        // Adds the read just made and takes off whatever it delivered. With 3 entries queued and
        // nothing delivered the model is 4, so the flush below must move nextIndex by 4; if the
        // read delivered those 3, only 1 is left.
        c.queued += 1 - (static_cast<std::int64_t>(c.nextIndex) - before);
        const std::int64_t start = c.nextIndex;
        c.server.setBundle(false, c.results.span(), c.nextIndex);
        const std::int64_t moved = static_cast<std::int64_t>(c.nextIndex) - start;
        // An index at the int32 maximum cannot advance further, so its movement says nothing about
        // the number of entries and the comparison is skipped.
        if (c.nextIndex != std::numeric_limits<std::int32_t>::max() && moved != c.queued) {
            violated("the flush ending the batch did not deliver every queued entry", c.current);
        }
        c.queued -= moved;
        if (!c.results.intact()) violated("write past the caller's result array", c.current);
    }
    // Runs with the batch off as well, since placeholders or undelivered entries may remain. After
    // a complete flush both sides should be 0. The index test comes first, so at the int32 maximum
    // the queues are not cleared here.
    if (c.nextIndex != std::numeric_limits<std::int32_t>::max() &&
        clearQueuesCount(c.server) != c.queued) {
        violated("queue length differs from the reads and placeholders queued", c.current);
    }
    // The lock is free: the next guarded operation runs (a held lock hangs
    // here and the fuzzer reports a timeout).
    (void)c.server.get_Status();
}

}  // namespace Korvane::Ravlon::fuzzing
