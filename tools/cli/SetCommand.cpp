// set: one register write, raw or encoded as LINEAR11 / LINEAR16, with an
// optional read back.
#include <cmath>

#include "Commands.h"
#include "JsonWriter.h"
#include "LinearFormat.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::uint8_t kVoutMode = 0x20;
constexpr std::int32_t kLongestDelayMs = 60000;

struct SetOptions {
    std::string kind;
    std::string command;
    std::string address;
    std::string value;
    std::string page;
    std::string delay;
    bool group = false;
    bool readback = false;
    bool linear11 = false;
    bool linear16 = false;
};

struct WritePlan {
    RegisterTarget target;
    bool scaled = false;
    bool linear16 = false;
    std::uint32_t raw = 0;    // the raw value (no page); scaled: filled once known
    double real = 0.0;        // scaled writes
    std::int32_t delayMs = 0;
    bool group = false;
    bool readback = false;
};

struct Outcome {
    std::optional<std::uint32_t> written;   // raw value sent, when known
    std::optional<std::uint32_t> readBack;  // raw value read back
    std::optional<double> readBackReal;
};

std::uint32_t largestValue(int bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

void parseValue(const SetOptions& o, WritePlan& p) {
    const KindInfo& info = p.target.info();
    if (info.writeBytes == 0) {
        if (!o.value.empty()) throw UsageError(std::string(info.name) + " writes no value");
        return;
    }
    if (o.value.empty()) throw UsageError(std::string(info.name) + " needs a VALUE");
    if (p.scaled) p.real = parseReal(o.value, "value");
    else p.raw = parseBounded(o.value, largestValue(info.writeBytes), "value");
}

void checkScaled(const WritePlan& p) {
    if (!p.scaled) return;
    const KindInfo& info = p.target.info();
    if (!info.word || info.pagePlus) {
        throw UsageError("--linear11 and --linear16 write a word register; use a word kind "
                         "without page-plus (with --page to reach a page)");
    }
}

void checkOptions(const SetOptions& o, WritePlan& p) {
    if (p.group && p.target.pageToSelect()) {
        throw UsageError("--group leaves the bus held, and --page would put PAGE back inside the "
                         "group; select the page first, or use a page-plus kind");
    }
    if (!o.delay.empty()) {
        if (p.group) throw UsageError("--delay follows a write that ends with STOP; --group leaves it out");
        if (p.scaled) throw UsageError("--delay applies to raw writes");
        p.delayMs = parseSigned(o.delay, 0, kLongestDelayMs, "delay");
    }
    if (!p.readback) return;
    if (p.group) throw UsageError("--readback cannot follow a group write, the bus is still held");
    if (p.target.info().readback == UnknownProtocol) {
        throw UsageError(std::string(p.target.info().name) + " has no value to read back");
    }
}

WritePlan plan(const SetOptions& o) {
    WritePlan p;
    p.target = parseTarget(o.kind, o.command, o.address, o.page, Direction::Write);
    p.scaled = o.linear11 || o.linear16;
    p.linear16 = o.linear16;
    p.group = o.group;
    p.readback = o.readback;
    checkScaled(p);
    parseValue(o, p);
    checkOptions(o, p);
    return p;
}

std::string valueText(const WritePlan& p) {
    if (p.target.info().writeBytes == 0) return "";
    return p.scaled ? shortest(p.real) + " " : hex(p.raw, 2 * p.target.info().writeBytes) + " ";
}

// The raw word a scaled write sends; LINEAR16 needs the device's VOUT_MODE.
std::uint32_t scaledWord(Ravlon& server, const WritePlan& p, std::uint32_t& mode) {
    const auto value = static_cast<float>(p.real);
    if (!p.linear16) return PMBusFloatConverter::float2unsigned(value) & 0xFFFF;
    const Status status = server.get_Data(ReadWriteByte, kVoutMode, p.target.address, mode);
    if (status != Successful) {
        throw BusError(failed("read of VOUT_MODE at " + hex(p.target.address), status));
    }
    return nearestLinear16(value, mode);
}

// The LINEAR11 encoder saturates values that no word carries; a set-point that
// would not be what was asked for is refused before anything is written.
void checkRepresentable(Ravlon& server, const WritePlan& p) {
    if (!p.scaled) return;
    std::uint32_t mode = 0;
    const std::uint32_t word = scaledWord(server, p, mode);
    const std::uint32_t exponentBits = p.linear16 ? mode : word >> 11;
    const auto exponent =
        static_cast<std::int32_t>(PMBusFloatConverter::signExtend(exponentBits & 0x1F, 5));
    const double step = std::ldexp(1.0, exponent);
    const double carried = p.linear16 ? PMBusFloatConverter::unsigned2linear(word, mode)
                                      : PMBusFloatConverter::unsigned2literal(word);
    // Rounding moves a value by at most half a step; saturation by more.
    if (std::abs(carried - p.real) <= step / 2 * (1 + 1e-9)) return;
    throw UsageError("value " + shortest(p.real) + " does not fit " +
                     (p.linear16 ? "LINEAR16 with VOUT_MODE " + hex(mode & 0xFF) : "LINEAR11") +
                     ": the nearest word, " + hex(word, 4) + ", is " + shortest(carried));
}

Status write(Ravlon& server, const WritePlan& p) {
    const RegisterTarget& t = p.target;
    if (t.kind == SendControlByte) return server.put_ControlByte(t.address);
    if (p.scaled) {
        return p.linear16 ? server.put_Linear(t.command, t.address, p.real, p.group, t.kind)
                          : server.put_Literal(t.command, t.address, p.real, p.group, t.kind);
    }
    // The page-plus kinds carry the page in bits 0..7 and the value above it.
    const std::uint32_t data = t.info().pagePlus ? (t.transactionPage() | p.raw << 8) : p.raw;
    return server.put_Data(t.kind, t.command, t.address, data, p.group, p.delayMs);
}

void readBack(Ravlon& server, const WritePlan& p, Outcome& outcome) {
    RegisterTarget back = p.target;
    back.kind = p.target.info().readback;
    std::uint32_t mode = 0;
    const std::uint32_t expected = p.scaled ? scaledWord(server, p, mode) : p.raw;
    std::uint32_t got = 0;
    const Status status = readRegister(server, back, got);
    if (status != Successful) throw BusError(failed("read back of " + describe(back), status));
    const int bytes = back.info().readBytes;
    got &= largestValue(bytes);
    outcome.written = expected;
    outcome.readBack = got;
    if (p.scaled) {
        outcome.readBackReal = p.linear16 ? PMBusFloatConverter::unsigned2linear(got, mode)
                                          : PMBusFloatConverter::unsigned2literal(got);
    }
    if (got != expected) {
        throw BusError("read back of " + describe(back) + " gave " + hex(got, 2 * bytes) +
                       ", not the " + hex(expected, 2 * bytes) + " written");
    }
}

void print(Context& ctx, const WritePlan& p, const Outcome& outcome) {
    const int digits = 2 * p.target.info().writeBytes;
    if (!ctx.json()) {
        if (!outcome.readBack) return;
        if (outcome.readBackReal) ctx.out() << shortest(*outcome.readBackReal) << " (";
        ctx.out() << hex(*outcome.readBack, digits) << (outcome.readBackReal ? ")\n" : "\n");
        return;
    }
    JsonWriter json(ctx.out());
    json.beginObject();
    writeTargetFields(json, p.target);
    json.key("value").value(outcome.written);
    json.key("real").value(p.scaled ? std::optional<double>(p.real) : std::nullopt);
    json.key("readback").value(outcome.readBack);
    json.endObject().endDocument();
}

int runSet(Context& ctx, const SetOptions& o) {
    const WritePlan p = plan(o);
    ctx.confirm("write " + valueText(p) + "to " + describe(p.target));
    Ravlon& server = ctx.session().server();
    Outcome outcome;
    if (!p.scaled && p.target.info().writeBytes > 0) outcome.written = p.raw;
    onPage(server, p.target.address, p.target.pageToSelect(), [&] {
        checkRepresentable(server, p);
        const Status status = write(server, p);
        if (status != Successful) throw BusError(failed("write to " + describe(p.target), status));
        if (p.readback) readBack(server, p, outcome);
    });
    print(ctx, p, outcome);
    return kExitOk;
}

}  // namespace

void addSetCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<SetOptions>();
    CLI::App* sub = app.add_subcommand("set", "write one register");
    sub->add_option("KIND", o->kind, "transaction kind (see below)")->required();
    sub->add_option("CMD", o->command, "command code (0 for SendControlByte)")->required();
    sub->add_option("ADDR", o->address, "8-bit slave address byte")->required();
    sub->add_option("VALUE", o->value, "value (none for the send kinds)");
    sub->add_option("--page", o->page,
                    "page: inside the transaction for page-plus kinds (default 0), else selected "
                    "with PAGE first and put back afterwards")
        ->type_name("P");
    sub->add_flag("--group", o->group, "leave the STOP out (group command)");
    sub->add_option("--delay", o->delay, "pause after the write, in milliseconds")
        ->type_name("MS");
    sub->add_flag("--readback", o->readback, "read the register back and compare");
    auto* l11 = sub->add_flag("--linear11", o->linear11, "VALUE is real, written as LINEAR11");
    sub->add_flag("--linear16", o->linear16,
                  "VALUE is real, written as LINEAR16 with the device's VOUT_MODE exponent")
        ->excludes(l11);
    sub->footer(std::string(kindHelp()) + R"(
A write to a real adapter asks first unless -y; the simulator never asks.

Examples:
  ravlon set byte 0x01 0xB0 0x80                 OPERATION on
  ravlon set word 0x21 0xB0 1.25 --linear16 --page 1 --readback
  ravlon set ppw 0x21 0xB0 0x0280 --page 0       by PAGE_PLUS_WRITE
  ravlon set send 0x03 0xB0                      CLEAR_FAULTS
  ravlon --adapter hid -y set wp 0x21 0xB0 0x0266)");
    onChosen(sub, ctx, [&ctx, o] { return runSet(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
