// block-write: an SMBus block write.
#include "BlockLimits.h"
#include "ByteList.h"
#include "BusProbe.h"
#include "Commands.h"
#include "Numbers.h"
#include "RegisterTarget.h"

namespace Korvane::Ravlon::cli {

namespace {

struct BlockWriteOptions {
    std::string command;
    std::string address;
    std::vector<std::string> bytes;
    // Unset when --text is absent, which differs from --text ''; runBlockWrite gives the two
    // different errors.
    std::optional<std::string> text;
    bool group = false;
};

int runBlockWrite(Context& ctx, const BlockWriteOptions& o) {
    // The limit 0xFF keeps the code within one byte, so the cast loses nothing.
    const auto command = static_cast<std::uint8_t>(parseCommandCode(o.command, 0xFF));
    const std::uint8_t address = parseAddress(o.address);
    // True when both sources are given or neither is, so exactly one passes.
    if (o.text.has_value() == !o.bytes.empty()) throw UsageError("give the data: BYTE... or --text STRING");
    const std::vector<std::uint8_t> bytes =
        o.text ? std::vector<std::uint8_t>(o.text->begin(), o.text->end()) : parseBytes(o.bytes);
    // Only --text '' can get here with no bytes, since the check above has ruled out an empty BYTE
    // list without text.
    if (bytes.empty()) throw UsageError("--text '': a block write carries at least 1 byte");
    const std::string what = "block write of " + counted(bytes.size(), "byte") + " to " +
                             commandText(command) + " at " + addressText(address);
    // The question is asked before the session is fetched and before put_Block, so this command
    // has sent no data while the user decides.
    ctx.confirm(what);
    Ravlon& server = ctx.session().server();
    // The length check takes the server because the room depends on the adapter and the PEC: over
    // HID 28 bytes, or 27 with PEC.
    checkBlockLength(server, bytes.size(), kBlockWriteLimit, "a block write");
    const Status status = server.put_Block(command, address, static_cast<std::int32_t>(bytes.size()),
                                           bytes, o.group);
    if (status != Successful) throw BusError(failedAt(server, address, what, status));
    // With listInText false a successful write prints nothing in plain mode; only --json reports
    // the bytes written.
    printBlock(ctx, address, command, bytes, false);
    return kExitOk;
}

}  // namespace

void addBlockWriteCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<BlockWriteOptions>();
    CLI::App* sub = app.add_subcommand("block-write", "SMBus block write");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_option("CMD", o->command, "command code")->required();
    sub->add_option("BYTE", o->bytes, "data bytes (at most 28, 27 with PEC, over HID)");
    addOptionalText(sub, "--text", o->text, "the data as text instead of bytes")->type_name("STRING");
    sub->add_flag("--group", o->group, "leave the STOP out (group command)");
    sub->footer(R"(The count byte is added; give the data bytes only.
A write to a real adapter asks first unless -y.

Examples:
  ravlon block-write 0x58 0x9E 0x53 0x4E 0x30 0x31     MFR_SERIAL "SN01"
  ravlon block-write 0x58 MFR_SERIAL --text SN01
  ravlon --pec on block-write 0x58 MFR_SERIAL 0x41)");
    // The lambda holds its own shared_ptr to the options: CLI11 fills them while parsing and the
    // action runs later, long after this function has returned.
    onChosen(sub, ctx, [&ctx, o] { return runBlockWrite(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
