// call: the SMBus block write-block read process call.
#include <array>

#include "BlockLimits.h"
#include "BusProbe.h"
#include "ByteList.h"
#include "Commands.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

struct CallOptions {
    std::string command;
    std::string address;
    std::vector<std::string> bytes;
    std::optional<std::string> page;
};

constexpr std::uint8_t kCoefficients = 0x30;

// COEFFICIENTS' answer decoded: "m=… b=… R=…", R and both words signed.
std::string coefficientsText(std::span<const std::uint8_t> answer) {
    pmbus::Coefficients c;
    if (!pmbus::parseCoefficients(answer, c)) return {};
    return "m=" + std::to_string(c.m) + " b=" + std::to_string(c.b) +
           " R=" + std::to_string(int{c.R});
}

int runCall(Context& ctx, const CallOptions& o) {
    const auto command = static_cast<std::uint8_t>(parseCommandCode(o.command, 0xFF));
    const std::uint8_t address = parseAddress(o.address);
    const std::optional<std::uint8_t> page = parsePage(o.page);
    const std::vector<std::uint8_t> bytes = parseBytes(o.bytes);
    const std::string what =
        "process call of " + commandText(command) + " at " + addressText(address);
    ctx.confirm(what + " with " + std::to_string(bytes.size()) + " bytes");
    Ravlon& server = ctx.session().server();
    if (!server.getHID()) throw BusError(what + ": the process call needs the HID adapter");
    checkBlockLength(server, bytes.size(), kProcessCallWriteLimit, "the write part of a call");

    // The bytes to write go in; the bytes read (and, with PEC, the PEC byte
    // after them) come back. The count byte announces at most 255.
    std::array<std::uint8_t, 256> data{};
    std::copy(bytes.begin(), bytes.end(), data.begin());
    auto count = static_cast<std::int32_t>(bytes.size());
    const bool pec = server.getPecOption() > 0;
    onPage(server, address, page, [&] {
        // A public builder takes no lock: the hold keeps other operations out.
        const Status status = server.exclusive([&](Ravlon&) {
            return pec ? server.buildWriteBlockReadBlockHIDwithPEC(command, address, count, data,
                                                                   false)
                       : server.buildWriteBlockReadBlockHID(command, address, count, data, false);
        });
        if (status != Successful) throw BusError(failedAt(server, address, what, status));
    });
    const auto read = std::span<const std::uint8_t>(data).first(
        static_cast<std::size_t>(std::clamp(count, 0, 255)));
    const std::optional<std::uint8_t> pecByte =
        pec ? std::optional<std::uint8_t>(data[read.size()]) : std::nullopt;
    const std::string decoded = command == kCoefficients ? coefficientsText(read) : std::string();
    if (decoded.empty() || ctx.json()) {
        printBlock(ctx, address, command, read, true, pecByte);
    } else {
        ctx.out() << byteList(read) << "  (" << decoded << ")\n";
    }
    return kExitOk;
}

}  // namespace

void addCallCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<CallOptions>();
    CLI::App* sub = app.add_subcommand("call", "block write-block read process call");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_option("CMD", o->command, "command code")->required();
    sub->add_option("BYTE", o->bytes, "bytes to write (at most 26)")->required();
    addPageOption(sub, o->page);
    sub->footer(R"(Writes the bytes as a block, then reads the block the device answers and
prints it. HID adapter only. With --json and PEC on, "pec" holds the PEC byte
as received (not compared). COEFFICIENTS (0x30, the command code and 1 for
read or 0 for write) shows m, b and R decoded beside the bytes.

Examples:
  ravlon call 0x58 0xE0 0x01 0x02 0x03
  ravlon call 0x5C COEFFICIENTS 0x8B 0x01 --page 1   READ_VOUT's, for reading
  ravlon --json call 0x58 0xE0 0x10)");
    onChosen(sub, ctx, [&ctx, o] { return runCall(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
