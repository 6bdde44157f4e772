// set: one register write, the value given in the command's unit (volts for
// the VOUT commands, by the device's VOUT_MODE) or raw, with a read back that
// compares what the device holds with what was written.
#include "BusProbe.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "Values.h"
#include "ravlon/Pmbus.h"
#include "ravlon/SetPoints.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::int32_t kLongestDelayMs = 60000;

// The options as typed. The value and the delay stay text because how a value is read depends on
// the kind and the codec, which are known only after plan() has resolved the target.
struct SetOptions {
    TargetText target;
    std::optional<std::string> value;
    std::optional<std::string> delay;
    ValueOptions values;
    bool group = false;
    bool readback = false;
    bool force = false;
};

// What plan() hands on: a resolved target with the option combinations already checked, so write()
// and readBack() need not test them again.
struct WritePlan {
    RegisterTarget target;
    std::int32_t delayMs = 0;
    bool group = false;
    bool readback = false;
    bool force = false;
};

// The mask and upper bound for a value of so many bytes: 1 gives 0xFF, 2 gives 0xFFFF. Four bytes
// are a case of their own because shifting a 32-bit number by 32 is undefined.
std::uint32_t largestValue(int bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

// Whether `text` names a kind that takes no value (in either direction), so
// that `set ADDR CMD KIND` needs no placeholder VALUE.
bool namesValuelessKind(const std::string& text) {
    // A text that parses as a number stays a VALUE, so `set ADDR CMD 5` is not searched for a
    // kind.
    if (parseUnsigned(text)) return false;
    // parseKind throws for a name it does not accept in one direction, and the empty handler moves
    // on to the other. Read kinds count too, so that such a word lands in KIND, where parseTarget
    // judges it for a write.
    for (const Direction d : {Direction::Write, Direction::Read}) {
        try {
            return kindInfo(parseKind(text, d)).writeBytes <= 0;
        } catch (const UsageError&) {
        }
    }
    return false;
}

void checkOptions(const SetOptions& o, WritePlan& p) {
    if (p.group && p.target.pageToSelect()) {
        throw UsageError(
            "--group leaves the bus held, and --page would put PAGE back inside the "
            "group; select the page first, or use a page-plus kind");
    }
    if (o.delay) {
        if (p.group)
            throw UsageError("--delay follows a write that ends with STOP; --group leaves it out");
        p.delayMs = parseSigned(*o.delay, 0, kLongestDelayMs, "delay");
    }
    if (!p.readback) return;
    if (p.group) throw UsageError("--readback cannot follow a group write, the bus is still held");
    if (p.target.info().readback == UnknownProtocol) {
        throw UsageError(std::string(p.target.info().name) + " has no value to read back");
    }
}

WritePlan plan(SetOptions o) {
    // `set ADDR CMD KIND` for the kinds that write no value.
    if (!o.target.kind && o.value && namesValuelessKind(*o.value)) {
        o.target.kind = std::move(o.value);
        o.value.reset();
    }
    WritePlan p;
    p.target = parseTarget(o.target, Direction::Write);
    if (p.target.kind == ReadWriteBlock) {
        throw UsageError(commandText(p.target.command) +
                         " is a block; use: ravlon block-write ADDR CMD");
    }
    const KindInfo& info = p.target.info();
    if (info.writeBytes == 0 && o.value)
        throw UsageError(std::string(info.name) + " writes no value");
    if (info.writeBytes > 0 && !o.value) throw UsageError(describe(p.target) + " needs a VALUE");
    p.group = o.group;
    p.readback = o.readback;
    p.force = o.force;
    checkOptions(o, p);
    return p;
}

// The word to write: the value scaled as the codec says, or the raw number.
std::uint32_t wordFor(const ValueCodec& codec, const WritePlan& p, const std::string& text) {
    if (!codec.scaled())
        return parseBounded(text, largestValue(p.target.info().writeBytes), "value");
    const auto number = parseUnsigned(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && number) {
        throw UsageError("value " + inQuotes(text) + " is a word, but " +
                         commandText(p.target.command) + " takes a value in " +
                         (codec.unit().empty() ? "its unit" : std::string(codec.unit())) +
                         "; add --raw to write the word");
    }
    return codec.encode(parseReal(text, "value"));
}

// A VOUT set-point by the one rule: the nearest carried value, said when it
// is not the one asked for; refused (nothing written) when it misses by more
// than the tolerance or lies above the device's VOUT_MAX, unless forced.
std::uint32_t checkSetPoint(Ravlon& server, const ValueCodec& codec, const WritePlan& p,
                            const std::string& text, std::uint32_t word) {
    const pmbus::Command* c = p.target.pmbus;
    if (codec.scale() != Scale::Vout || c == nullptr || c->format != pmbus::DataFormat::Vout)
        return word;
    std::optional<double> highest;
    std::uint32_t maxWord = 0;
    if (pmbus::limitedByVoutMax(*c) &&
        server.get_Data(checkedKind(server, ReadWriteWord), pmbus::kVoutMax, p.target.address,
                        maxWord) == Successful) {
        highest = codec.real(maxWord);
    }
    const pmbus::SetPoint point =
        pmbus::planSetPoint(parseReal(text, "value"), codec.voutFormat(), highest);
    if (const std::string why = pmbus::refusalReason(point, p.force); !why.empty()) {
        throw UsageError(why + " at " + addressText(p.target.address) +
                         "; --force writes it anyway; nothing written");
    }
    if (const std::string note = pmbus::roundingNote(point, p.force); !note.empty())
        reportError(note);
    return point.word;
}

Status write(Ravlon& server, const WritePlan& p, std::uint32_t word) {
    const RegisterTarget& t = p.target;
    if (t.kind == SendControlByte) return server.put_ControlByte(t.address);
    // The page-plus kinds carry the page in bits 0..7 and the value above it.
    const std::uint32_t data = t.info().pagePlus ? (t.transactionPage() | word << 8) : word;
    return server.put_Data(checkedKind(server, t.kind), t.command, t.address, data, p.group,
                           p.delayMs);
}

std::uint32_t readBack(Ravlon& server, const WritePlan& p, std::uint32_t expected) {
    RegisterTarget back = p.target;
    back.kind = p.target.info().readback;
    std::uint32_t got = 0;
    const Status status = readRegister(server, back, got);
    if (status != Successful)
        throw BusError(failedAt(server, back.address, "read back of " + describe(back), status));
    const int bytes = back.info().readBytes;
    got &= largestValue(bytes);
    if (got != expected) {
        throw BusError("read back of " + describe(back) + " gave " + hex(got, 2 * bytes) +
                       ", not the " + hex(expected, 2 * bytes) + " written");
    }
    return got;
}

std::string confirmation(const WritePlan& p, const ValueCodec& codec,
                         std::optional<std::uint32_t> word) {
    std::string what = "write ";
    if (word) {
        what += hex(*word, 2 * p.target.info().writeBytes);
        if (const auto value = codec.real(*word))
            what += " (" + withUnit(*value, codec.unit(), codec.step(*word)) + ")";
        what += " to ";
    } else {
        what = "send ";
    }
    return what + describe(p.target) + "?";
}

void print(Context& ctx, const WritePlan& p, const ValueCodec& codec,
           std::optional<std::uint32_t> word, std::optional<std::uint32_t> back) {
    const int digits = 2 * p.target.info().writeBytes;
    if (!ctx.json()) {
        if (back) ctx.out() << codec.text(*back, digits) << '\n';
        return;
    }
    JsonWriter json(ctx.out());
    json.beginObject();
    writeTargetFields(json, p.target);
    json.key("raw").value(word ? std::optional(hex(*word, digits)) : std::nullopt);
    json.key("value").value(word ? codec.real(*word) : std::nullopt).field("unit", codec.unit());
    json.key("readback").value(back ? std::optional(hex(*back, digits)) : std::nullopt);
    json.endObject().endDocument();
}

int runSet(Context& ctx, const SetOptions& o) {
    const WritePlan p = plan(o);
    ValueCodec codec(p.target, o.values);
    codec.checkPagePlus(p.target);
    const bool writesValue = p.target.info().writeBytes > 0;
    std::optional<std::uint32_t> word;
    // What needs no device is checked and confirmed before the adapter opens.
    if (!codec.needsDevice()) {
        if (writesValue) word = wordFor(codec, p, *o.value);
        ctx.confirm(confirmation(p, codec, word));
    }
    Ravlon& server = ctx.session().server();
    onPage(server, p.target.address, p.target.pageToSelect(), [&] {
        if (codec.needsDevice()) {
            codec.readFormat(server, p.target);
            word = checkSetPoint(server, codec, p, *o.value, wordFor(codec, p, *o.value));
            ctx.confirm(confirmation(p, codec, word));
        }
        const Status status = write(server, p, word.value_or(0));
        if (status != Successful)
            throw BusError(
                failedAt(server, p.target.address, "write to " + describe(p.target), status));
        std::optional<std::uint32_t> back;
        if (p.readback) back = readBack(server, p, *word);
        print(ctx, p, codec, word, back);
    });
    return kExitOk;
}

}  // namespace

void addSetCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<SetOptions>();
    CLI::App* sub = app.add_subcommand("set", "write one register");
    addTargetArguments(sub, o->target);
    addOptionalText(sub, "VALUE", o->value,
                    "value in the command's unit (volts, amperes, ...), or a number for raw "
                    "registers; none for the send kinds");
    addOptionalText(sub, "KIND", o->target.kind,
                    "transaction kind (default: from the command table)");
    addPageOption(sub, o->target.page);
    sub->add_flag("--group", o->group, "leave the STOP out (group command)");
    addOptionalText(sub, "--delay", o->delay, "pause after the write, in milliseconds")
        ->type_name("MS");
    sub->add_flag("-r,--readback", o->readback, "read the register back and compare");
    sub->add_flag(
        "--force", o->force,
        "write a VOUT set-point above the device's VOUT_MAX, or one that the format's nearest "
        "step misses by more than 1 %");
    addValueOptions(sub, o->values);
    sub->footer(std::string(kindHelp()) + R"(
VOUT commands take volts, written in the device's VOUT_MODE (linear with an
unsigned mantissa, direct, IEEE half; VID only with --vid-table). A value
between two steps of the format is written as the nearest step, said on
standard error; a value the format cannot carry is refused, and so is one
whose nearest step misses it by more than 1 % or lies above VOUT_MAX (unless
--force); nothing is written then. LINEAR11 commands take their unit; --raw writes the word.
A write to a real adapter asks first unless -y; the simulator never asks.

Examples:
  ravlon set 0x58 OPERATION 0x80                 on
  ravlon set 0x58 VOUT_COMMAND 1.25 --page 1 -r  set and read back
  ravlon set 0x58 VOUT_COMMAND 0x0280 --raw
  ravlon set 0x58 CLEAR_FAULTS
  ravlon set 0x58 0x21 0x0280 ppw --page 0 --raw  by PAGE_PLUS_WRITE
  ravlon --adapter hid -y set 0x58 IOUT_OC_WARN_LIMIT 30)");
    onChosen(sub, ctx, [&ctx, o] { return runSet(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
