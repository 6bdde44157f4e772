// block-read: an SMBus block read, its length from the device's count byte,
// or (with COUNT) of a known length.
#include <array>

#include "BlockLimits.h"
#include "BlockTransfer.h"
#include "BusProbe.h"
#include "ByteList.h"
#include "Commands.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"

namespace Korvane::Ravlon::cli {

namespace {

struct BlockReadOptions {
    std::string command;
    std::string address;
    std::optional<std::string> count;
    std::optional<std::string> page;
};

int runBlockRead(Context& ctx, const BlockReadOptions& o) {
    const auto command = static_cast<std::uint8_t>(parseCommandCode(o.command, 0xFF));
    const std::uint8_t address = parseAddress(o.address);
    const std::optional<std::uint8_t> page = parsePage(o.page);
    if (!o.count) {
        RegisterTarget t;
        t.kind = ReadWriteBlock;
        t.command = command;
        t.address = address;
        t.page = page;
        t.pmbus = pmbus::commandByCode(command);
        return readBlock(ctx, t, true);
    }
    auto count = static_cast<std::int32_t>(parseBounded(*o.count, 255, "count"));
    Ravlon& server = ctx.session().server();
    checkBlockLength(server, static_cast<std::size_t>(count), kBlockReadLimit, "a block read");

    // Room for the longest block the count byte can announce (legacy adapter).
    std::array<std::uint8_t, 256> data{};
    const std::string what =
        "block read of " + commandText(command) + " at " + addressText(address);
    onPage(server, address, page, [&] {
        const Status status = server.get_Block(false, command, address, count, data);
        if (status != Successful) throw BusError(failedAt(server, address, what, status));
    });
    // The HID adapter reads the count asked for, the legacy one the count the
    // device announces.
    const auto bytes = std::span<const std::uint8_t>(data).first(
        static_cast<std::size_t>(std::clamp(count, 0, 255)));
    printBlock(ctx, address, command, bytes, true);
    return kExitOk;
}

}  // namespace

void addBlockReadCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<BlockReadOptions>();
    CLI::App* sub = app.add_subcommand("block-read", "SMBus block read");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_option("CMD", o->command, "command code")->required();
    addOptionalText(
        sub, "COUNT", o->count,
        "without it: the count the device's count byte gives, up to 255 bytes, across "
        "frames. With it, the old fixed-length read: the HID adapter reads exactly that "
        "many (at most 27, 26 with PEC); the legacy adapter the count the device announces");
    addPageOption(sub, o->page);
    sub->footer(R"(Without COUNT, shows the bytes as hex with ASCII beside them; with PEC on the
device's PEC is checked. With COUNT, prints the data bytes as a list.

Examples:
  ravlon block-read 0x58 MFR_MODEL
  ravlon block-read 0x5C 0x9E           MFR_SERIAL, longer than 32 bytes
  ravlon block-read 0x58 0x99 7         MFR_ID, 7 bytes
  ravlon block-read 0x58 MFR_MODEL --page 1
  ravlon --json block-read 0x58 0x9A)");
    onChosen(sub, ctx, [&ctx, o] { return runBlockRead(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
