// The bus side of a simulated PMBus device: how it takes part in a
// transaction from START to STOP.
//
// A write phase collects the bytes after the address. After each byte the
// device works out whether the bytes so far still make a valid command and
// how many bytes that command needs; one byte more is its PEC. A repeated
// START with the read bit turns the collected bytes into the command of a
// read (or the write part of a process call). Complete writes wait for the
// STOP and take effect there, in order, which gives group commands.
#include <algorithm>
#include <limits>

#include "sim/Crc8.h"
#include "sim/DeviceStatus.h"
#include "sim/PmbusDeviceState.h"
#include "sim/PowerStage.h"
#include "sim/VoutFormat.h"

namespace Korvane::Ravlon {

using sim::Register;
using sim::RegisterPage;
using sim::Transaction;
using sim::WriteBuffer;
namespace command = sim::command;

namespace {

constexpr std::size_t kCounted = std::numeric_limits<std::size_t>::max();

// Data bytes a write of this kind carries after the command code; kCounted
// for the kinds that send a count byte first.
std::size_t fixedLength(RegisterKind kind) {
    switch (kind) {
        case RegisterKind::SendByte: return 0;
        case RegisterKind::Byte: return 1;
        case RegisterKind::Word: return 2;
        default: return kCounted;
    }
}

bool readable(RegisterKind kind) {
    return kind == RegisterKind::Byte || kind == RegisterKind::Word || kind == RegisterKind::Block;
}

// What the bytes of a write phase allow so far: whether the last byte is
// acceptable, and the length of the complete write (0 while not known yet);
// for a refused byte, the STATUS_CML bit that says why.
struct Verdict {
    bool accept = false;
    std::size_t expected = 0;
    std::uint8_t cml = 0;
};

constexpr Verdict kUnsupported{false, 0, sim::kCmlUnsupportedCommand};
constexpr Verdict kInvalidData{false, 0, sim::kCmlInvalidData};

Verdict fixedOrCounted(const Register& reg, const WriteBuffer& w, std::size_t commandBytes) {
    const std::size_t n = w.length;
    const std::size_t fixed = fixedLength(reg.kind);
    const bool carriesData = n > commandBytes;
    if (carriesData && reg.access == Access::ReadOnly && reg.kind != RegisterKind::ProcessCall) {
        return kUnsupported;
    }
    if (fixed != kCounted) return {true, commandBytes + fixed};
    if (!carriesData) return {true, 0};
    return {true, commandBytes + 1 + w.bytes[commandBytes]};
}

// A write that WRITE_PROTECT or a store under way refuses, at its first data
// byte (a send byte at its command byte).
Verdict protectedWrite(const PmbusDevice::State& s, const RegisterPage& page, CommandSpace space,
                       std::uint8_t code, const Register& reg, std::size_t length,
                       std::size_t commandBytes, Verdict verdict) {
    if (!verdict.accept || (length <= commandBytes && reg.kind != RegisterKind::SendByte))
        return verdict;
    const auto now = s.stage ? s.elapsed() : std::chrono::milliseconds(0);
    if (const auto refusal = sim::writeRefusal(s, page, space, code, now))
        return {false, 0, *refusal};
    return verdict;
}

// [0x05 | 0x06][count][page][command][data...]
Verdict inspectPagePlus(const PmbusDevice::State& s, const WriteBuffer& w) {
    const auto& b = w.bytes;
    const std::size_t n = w.length;
    const bool isRead = b[0] == command::kPagePlusRead;
    if (n == 1) return {true, 0};
    const std::size_t count = b[1];
    if (count < 2 || (isRead && count != 2)) return kInvalidData;
    const Verdict whole{true, 2 + count};
    if (n == 2) return whole;
    const std::uint8_t page = b[2];
    if (!s.validPage(page) || (isRead && page == command::kAllPages)) return kInvalidData;
    if (n == 3) return whole;
    const Register* inner =
        s.pages[page == command::kAllPages ? 0 : page].find(CommandSpace::Standard, b[3]);
    if (!inner) return kUnsupported;
    if (isRead) return readable(inner->kind) ? whole : kUnsupported;
    if (inner->kind == RegisterKind::ProcessCall || inner->access == Access::ReadOnly) {
        if (inner->kind != RegisterKind::SendByte) return kUnsupported;
    }
    if (const Verdict v = protectedWrite(s, s.pages[page == command::kAllPages ? 0 : page],
                                         CommandSpace::Standard, b[3], *inner, 2, 1, whole);
        !v.accept) {
        return v;
    }
    const std::size_t fixed = fixedLength(inner->kind);
    if (fixed != kCounted) return count == 2 + fixed ? whole : kInvalidData;
    if (n == 4) return whole;
    return count == 3u + b[4] ? whole : kInvalidData;
}

// [0x30][2][command][0 write | 1 read], on a page with coefficients.
Verdict inspectCoefficients(const RegisterPage& page, const WriteBuffer& w) {
    const auto& b = w.bytes;
    const std::size_t n = w.length;
    if (page.coefficients.empty()) return kUnsupported;
    const Verdict whole{true, 4};
    if (n == 1) return whole;
    if (b[1] != 2) return kInvalidData;
    if (n == 3 && !page.coefficientsOf(b[2])) return kInvalidData;
    if (n == 4 && b[3] > 1) return kInvalidData;
    return whole;
}

// QUERY's write part: [0x1A][1][the command asked about].
Verdict inspectQuery(const WriteBuffer& w) {
    if (w.length >= 2 && w.bytes[1] != 1) return kInvalidData;
    return {true, 3};
}

// A device answers QUERY itself unless its description gives 0x1A a register
// of its own (a part that has no QUERY).
bool answersQuery(const RegisterPage& page) { return page.find(command::kQuery) == nullptr; }

Verdict inspectWrite(const PmbusDevice::State& s, const WriteBuffer& w) {
    const auto& b = w.bytes;
    const std::size_t n = w.length;
    const RegisterPage& page = s.pages[s.currentPage()];
    if (b[0] == command::kQuery && answersQuery(page)) return inspectQuery(w);
    switch (b[0]) {
        case command::kPage: return (n < 2 || s.validPage(b[1])) ? Verdict{true, 2} : kInvalidData;
        case command::kSmbalertMask: return {true, 3};
        case command::kPagePlusWrite:
        case command::kPagePlusRead: return inspectPagePlus(s, w);
        case command::kCoefficients: return inspectCoefficients(page, w);
        // Code bytes only: the space is read-only.
        case command::kWidePrefix: return n <= 3 ? Verdict{true, 0} : kUnsupported;
        case command::kExtendedPrefix: {
            if (n == 1) return {true, 0};
            const Register* reg = page.find(CommandSpace::Extended, b[1]);
            return reg ? protectedWrite(s, page, CommandSpace::Extended, b[1], *reg, n, 2,
                                        fixedOrCounted(*reg, w, 2))
                       : kUnsupported;
        }
        default: {
            const Register* reg = page.find(CommandSpace::Standard, b[0]);
            return reg ? protectedWrite(s, page, CommandSpace::Standard, b[0], *reg, n, 1,
                                        fixedOrCounted(*reg, w, 1))
                       : kUnsupported;
        }
    }
}

// --- Read responses -------------------------------------------------------------

class Response {
public:
    explicit Response(Transaction& tx) : tx_(tx) { tx_.responseLength = 0; }
    void push(std::uint8_t b) {
        if (tx_.responseLength < tx_.response.size()) tx_.response[tx_.responseLength++] = b;
    }
    // Register contents as a read returns them; `counted` puts a byte count
    // in front of Byte and Word values too (PAGE_PLUS_READ).
    bool registerData(const Register& reg, bool counted) {
        switch (reg.kind) {
            case RegisterKind::Byte:
                if (counted) push(1);
                push(static_cast<std::uint8_t>(reg.value));
                return true;
            case RegisterKind::Word:
                if (counted) push(2);
                push(static_cast<std::uint8_t>(reg.value));
                push(static_cast<std::uint8_t>(reg.value >> 8));
                return true;
            case RegisterKind::Block:
                push(static_cast<std::uint8_t>(reg.block.size()));
                for (const std::uint8_t b : reg.block) push(b);
                return true;
            default: return false;
        }
    }
    void processCall(const Register& reg, std::span<const std::uint8_t> written) {
        const std::span<std::uint8_t> out(tx_.response.data() + 1, PmbusDevice::kMaxBlock);
        const std::size_t n = std::min(reg.function(written, out), PmbusDevice::kMaxBlock);
        tx_.response[0] = static_cast<std::uint8_t>(n);
        tx_.responseLength = 1 + n;
    }

private:
    Transaction& tx_;
};

// What a read of a command answers, or why it is refused.
constexpr std::uint8_t kAnswered = 0;

// QUERY's answer about a command on this page, from the page's registers and
// the commands the model serves itself: bit 7 supported, bit 6 writable,
// bit 5 readable, bits 4..2 the data format (000 LINEAR11 or linear VOUT,
// 011 direct, 101 VID, 010 IEEE half, 111 no numeric data).
std::uint8_t queryAnswer(const RegisterPage& page, std::uint8_t code) {
    constexpr std::uint8_t kSupported = 0x80, kWrite = 0x40, kRead = 0x20;
    constexpr std::uint8_t kNotNumeric = 0x07 << 2;
    constexpr std::uint8_t kBoth = kSupported | kWrite | kRead | kNotNumeric;
    switch (code) {
        case command::kPage:
        case command::kSmbalertMask:
        case command::kPagePlusRead:
        case command::kQuery: return kBoth;
        case command::kPagePlusWrite: return kSupported | kWrite | kNotNumeric;
        case command::kCoefficients: return page.coefficients.empty() ? 0 : kBoth;
        case command::kExtendedPrefix:
        case command::kWidePrefix: return 0;
        default: break;
    }
    const Register* reg = page.find(code);
    if (!reg) return 0;
    std::uint8_t answer = kSupported;
    if (reg->kind == RegisterKind::SendByte || reg->kind == RegisterKind::ProcessCall ||
        reg->access == Access::ReadWrite) {
        answer |= kWrite;
    }
    if (reg->kind != RegisterKind::SendByte) answer |= kRead;
    std::uint8_t format = 0x07;
    if (reg->kind == RegisterKind::Word && reg->format == ValueFormat::Linear11) format = 0;
    if (reg->kind == RegisterKind::Word && reg->format == ValueFormat::Vout) {
        const std::uint8_t mode = page.voutMode().value_or(0);
        switch (sim::voutModeOf(mode)) {
            case sim::VoutMode::Linear: format = 0; break;
            case sim::VoutMode::Vid: format = 5; break;
            case sim::VoutMode::Direct: format = 3; break;
            case sim::VoutMode::IeeeHalf: format = 2; break;
        }
    }
    return static_cast<std::uint8_t>(answer | format << 2);
}

// Fills the transaction's response from the command bytes written before the
// repeated START. Returns kAnswered, or the STATUS_CML bit of the refusal
// when that command cannot be read. The readings and the status bits move on
// first, as a device samples them before it answers.
std::uint8_t buildResponse(PmbusDevice::State& s) {
    Transaction& tx = s.tx;
    const auto& b = tx.write.bytes;
    const std::size_t n = tx.write.length;
    RegisterPage& page = s.pages[s.currentPage()];
    Response response(tx);
    const auto answered = [](bool ok, std::uint8_t refusal) { return ok ? kAnswered : refusal; };
    if (n == 0) {  // Receive Byte
        sim::beforeRead(s, page, s.receiveByteCommand);
        const Register* reg = page.find(s.receiveByteCommand);
        if (!reg || !readable(reg->kind) || reg->kind == RegisterKind::Block) {
            return sim::kCmlUnsupportedCommand;
        }
        response.push(static_cast<std::uint8_t>(reg->value));
        return kAnswered;
    }
    const bool complete = tx.expected != 0 && n == tx.expected;
    if (b[0] == command::kQuery && answersQuery(page)) {
        // Answered for every command code, supported or not: nothing is flagged.
        if (!complete) return sim::kCmlInvalidData;
        response.push(1);
        response.push(queryAnswer(page, b[2]));
        return kAnswered;
    }
    switch (b[0]) {
        case command::kPage:
            if (n != 1) return sim::kCmlInvalidData;
            response.push(s.page);
            return kAnswered;
        case command::kSmbalertMask:
            if (!complete || b[1] != 1) return sim::kCmlInvalidData;
            response.push(1);
            response.push(page.smbalertMasks[b[2]]);
            return kAnswered;
        case command::kCoefficients: {
            if (!complete) return sim::kCmlInvalidData;
            const DirectCoefficients& c = *page.coefficientsOf(b[2]);
            for (const std::uint8_t byte :
                 {std::uint8_t{5}, static_cast<std::uint8_t>(c.m),
                  static_cast<std::uint8_t>(c.m >> 8), static_cast<std::uint8_t>(c.b),
                  static_cast<std::uint8_t>(c.b >> 8), static_cast<std::uint8_t>(c.R)}) {
                response.push(byte);
            }
            return kAnswered;
        }
        case command::kPagePlusRead: {
            if (!complete) return sim::kCmlInvalidData;
            RegisterPage& addressed = s.pages[b[2]];
            sim::beforeRead(s, addressed, b[3]);
            const Register* inner = addressed.find(b[3]);
            return answered(inner && response.registerData(*inner, true),
                            sim::kCmlUnsupportedCommand);
        }
        case command::kExtendedPrefix: {
            const Register* reg = n == 2 ? page.find(CommandSpace::Extended, b[1]) : nullptr;
            return answered(reg && response.registerData(*reg, false), sim::kCmlUnsupportedCommand);
        }
        case command::kWidePrefix: {
            if (n < 2) return sim::kCmlUnsupportedCommand;
            const auto code = static_cast<std::uint16_t>(n == 3 ? b[1] | (b[2] << 8) : b[1]);
            const Register* reg = page.find(CommandSpace::Wide, code);
            return answered(reg && response.registerData(*reg, false), sim::kCmlUnsupportedCommand);
        }
        case command::kPagePlusWrite: return sim::kCmlUnsupportedCommand;
        default: {
            sim::beforeRead(s, page, b[0]);
            const Register* reg = page.find(b[0]);
            if (!reg) return sim::kCmlUnsupportedCommand;
            if (reg->kind == RegisterKind::ProcessCall) {
                if (!complete) return sim::kCmlInvalidData;
                response.processCall(*reg, {b.data() + 2, b[1]});
                return kAnswered;
            }
            if (n != 1) return sim::kCmlInvalidData;
            return answered(response.registerData(*reg, false), sim::kCmlUnsupportedCommand);
        }
    }
}

// --- Applying complete writes at STOP --------------------------------------------

void clearStatus(RegisterPage& page) {
    page.alert = false;
    for (unsigned code = command::kFirstStatus; code <= command::kLastStatus; ++code) {
        if (Register* reg = page.find(CommandSpace::Standard, static_cast<std::uint16_t>(code))) {
            reg->value = 0;
        }
    }
}

// `data` is what follows the command code: the value bytes, or count + bytes.
void applyToRegister(RegisterPage& page, CommandSpace space, std::uint16_t code,
                     std::span<const std::uint8_t> data) {
    Register* reg = page.find(space, code);
    if (!reg) return;
    switch (reg->kind) {
        case RegisterKind::SendByte:
            ++reg->sendCount;
            if (space == CommandSpace::Standard && code == command::kClearFaults) clearStatus(page);
            break;
        case RegisterKind::Byte: reg->value = data[0]; break;
        case RegisterKind::Word:
            reg->value = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
            break;
        case RegisterKind::Block: reg->block.assign(data.begin() + 1, data.end()); break;
        case RegisterKind::ProcessCall: break;
    }
}

void applyWrite(PmbusDevice::State& s, const WriteBuffer& w) {
    const auto& b = w.bytes;
    const std::span<const std::uint8_t> bytes(b.data(), w.length);
    switch (b[0]) {
        case command::kPage: s.page = b[1]; break;
        case command::kSmbalertMask:
            s.forPages(s.page, [&](RegisterPage& p) { p.smbalertMasks[b[1]] = b[2]; });
            break;
        case command::kPagePlusWrite:
            s.forPages(b[2], [&](RegisterPage& p) {
                applyToRegister(p, CommandSpace::Standard, b[3], bytes.subspan(4));
                if (s.stage) sim::stageAfterWrite(s, p, b[3], s.elapsed());
            });
            break;
        case command::kExtendedPrefix:
            s.forPages(s.page, [&](RegisterPage& p) {
                applyToRegister(p, CommandSpace::Extended, b[1], bytes.subspan(2));
            });
            break;
        case command::kPagePlusRead:
        case command::kWidePrefix: break;
        default:
            s.forPages(s.page, [&](RegisterPage& p) {
                applyToRegister(p, CommandSpace::Standard, b[0], bytes.subspan(1));
                if (s.stage) sim::stageAfterWrite(s, p, b[0], s.elapsed());
            });
            break;
    }
}

// Ends the current write phase: a complete write waits for the STOP, anything
// else is discarded. An address with no byte after it changes nothing.
void finishWritePhase(PmbusDevice::State& s) {
    Transaction& tx = s.tx;
    if (tx.write.length == 0 && !tx.rejected) return;
    const bool complete = !tx.rejected && tx.expected != 0 && tx.write.length == tx.expected;
    if (complete && tx.pendingCount < tx.pending.size()) {
        tx.pending[tx.pendingCount++] = tx.write;
    } else {
        ++s.writesDiscarded;
    }
    tx.write.length = 0;
}

void beginPhase(Transaction& tx, sim::Phase phase, std::uint8_t crc) {
    tx.phase = phase;
    tx.crc = crc;
    tx.write.length = 0;
    tx.expected = 0;
    tx.pecReceived = false;
    tx.rejected = false;
}

std::uint8_t crcOf(std::uint8_t crc, std::uint8_t byte) { return sim::deviceCrc8(crc, byte); }

}  // namespace

bool PmbusDevice::start(bool read) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    Transaction& tx = s.tx;
    if (!s.answering) return false;
    const auto addressByte = static_cast<std::uint8_t>(address() | (read ? 1 : 0));
    if (!read) {
        if (tx.phase == sim::Phase::Writing) finishWritePhase(s);
        beginPhase(tx, sim::Phase::Writing, crcOf(0, addressByte));
        return true;
    }
    // A read right after this device's own write phase continues that
    // transaction; any other read starts afresh (Receive Byte). A PEC ends a
    // transaction, so a write phase that carried one goes on into no read.
    if (tx.phase == sim::Phase::Writing && !tx.rejected) {
        if (tx.pecReceived) {
            tx.rejected = true;
            return false;
        }
        tx.crc = crcOf(tx.crc, addressByte);
    } else {
        if (tx.phase == sim::Phase::Writing) finishWritePhase(s);
        beginPhase(tx, sim::Phase::Reading, crcOf(0, addressByte));
    }
    if (const std::uint8_t refusal = buildResponse(s); refusal != kAnswered) {
        sim::flagCml(s.pages[s.currentPage()], refusal);
        tx.rejected = true;  // the command was meant for a read: never apply it
        return false;
    }
    tx.phase = sim::Phase::Reading;
    tx.readIndex = 0;
    return true;
}

bool PmbusDevice::writeByte(std::uint8_t byte) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    Transaction& tx = s.tx;
    if (tx.phase != sim::Phase::Writing || tx.rejected) return false;
    const bool pecSlot = tx.expected != 0 && tx.write.length == tx.expected;
    if (pecSlot && !tx.pecReceived && !s.pecMatches(byte)) {
        sim::flagCml(s.pages[s.currentPage()], sim::kCmlPecFailed);
        tx.rejected = true;
        return false;
    }
    if (tx.pecReceived || (!pecSlot && tx.write.length >= tx.write.bytes.size())) {
        tx.rejected = true;
        return false;
    }
    if (pecSlot) {
        tx.pecReceived = true;
        tx.crc = crcOf(tx.crc, byte);
        return true;
    }
    tx.write.bytes[tx.write.length++] = byte;
    const Verdict verdict = inspectWrite(s, tx.write);
    if (!verdict.accept) {
        sim::flagCml(s.pages[s.currentPage()], verdict.cml);
        tx.rejected = true;
        return false;
    }
    // A write that would find no room to wait for its STOP is refused at its
    // last byte rather than acknowledged and lost.
    if (verdict.expected != 0 && tx.write.length == verdict.expected &&
        tx.pendingCount == tx.pending.size()) {
        tx.rejected = true;
        return false;
    }
    tx.expected = verdict.expected;
    tx.crc = crcOf(tx.crc, byte);
    return true;
}

std::uint8_t PmbusDevice::readByte(bool /*ack*/) {
    std::lock_guard lock(state_->mutex);
    Transaction& tx = state_->tx;
    if (tx.phase != sim::Phase::Reading) return 0xFF;
    if (tx.readIndex < tx.responseLength) {
        const std::uint8_t b = tx.response[tx.readIndex++];
        tx.crc = crcOf(tx.crc, b);
        return b;
    }
    if (tx.readIndex++ == tx.responseLength) return state_->outgoingPec(tx.crc);
    return 0xFF;  // past the PEC the bus reads as released
}

void PmbusDevice::stop() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    Transaction& tx = s.tx;
    if (tx.phase == sim::Phase::Writing) finishWritePhase(s);
    for (std::size_t i = 0; i < tx.pendingCount; ++i) {
        applyWrite(s, tx.pending[i]);
        ++s.writesApplied;
    }
    tx.pendingCount = 0;
    tx.phase = sim::Phase::Idle;
}

}  // namespace Korvane::Ravlon
