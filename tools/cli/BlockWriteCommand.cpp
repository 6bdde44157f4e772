// block-write: an SMBus block write.
#include <array>
#include <span>
#include <vector>

#include "BlockLimits.h"
#include "BusProbe.h"
#include "ByteList.h"
#include "Commands.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "ravlon/PacketErrorCode.h"

namespace Korvane::Ravlon::cli {

namespace {

// SMBus 3 blocks: the count byte says up to 255.
constexpr std::size_t kLongestBlock = 255;

// The block write as one plain I2C message: command code, count, data and,
// with PEC on, the code over all of them and the address byte. The library
// carries a message over as many frames as it needs with the bus held, so
// the block is not limited to one frame.
class BlockWriteMessage {
public:
    BlockWriteMessage(Ravlon& server, std::uint8_t address, std::uint8_t command,
                      std::span<const std::uint8_t> data)
        : address_(address) {
        const std::int32_t option = server.getPecOption();
        // The address byte first: the PEC covers it; it is not sent as data.
        bytes_.assign(3 + data.size() + (option > 0 ? 1 : 0), 0);
        bytes_[0] = address;
        bytes_[1] = command;
        bytes_[2] = static_cast<std::uint8_t>(data.size());
        std::copy(data.begin(), data.end(), bytes_.begin() + 3);
        if (option > 0) {
            const std::uint8_t pec = smbusPec(std::span(bytes_).first(3 + data.size()));
            bytes_.back() = option == 2 ? static_cast<std::uint8_t>(~pec) : pec;
        }
        message_[0] = {address_, false, std::span(bytes_).subspan(1)};
    }
    operator std::span<const I2cMessage>() const { return message_; }

private:
    std::uint8_t address_;
    std::vector<std::uint8_t> bytes_;
    std::array<I2cMessage, 1> message_{};
};

BlockWriteMessage blockWriteMessage(Ravlon& server, std::uint8_t address, std::uint8_t command,
                                    std::span<const std::uint8_t> data) {
    return BlockWriteMessage(server, address, command, data);
}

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
    const auto command = static_cast<std::uint8_t>(parseCommandCode(o.command, 0xFF));
    const std::uint8_t address = parseAddress(o.address);
    if (o.text.has_value() == !o.bytes.empty())
        throw UsageError("give the data: BYTE... or --text STRING");
    const std::vector<std::uint8_t> bytes =
        o.text ? std::vector<std::uint8_t>(o.text->begin(), o.text->end()) : parseBytes(o.bytes);
    if (bytes.empty()) throw UsageError("--text '': a block write carries at least 1 byte");
    const std::string what = "block write of " + counted(bytes.size(), "byte") + " to " +
                             commandText(command) + " at " + addressText(address);
    if (bytes.size() > kLongestBlock) {
        throw UsageError("a block write carries at most " + std::to_string(kLongestBlock) +
                         " bytes, not " + std::to_string(bytes.size()));
    }
    ctx.confirm(what);
    Ravlon& server = ctx.session().server();
    Status status = Successful;
    if (o.group) {
        // A group write ends without STOP: one frame of the block builder.
        checkBlockLength(server, bytes.size(), kBlockWriteLimit, "a block write with --group");
        status = server.put_Block(command, address, static_cast<std::int32_t>(bytes.size()), bytes,
                                  true);
    } else {
        status = server.transferMessages(blockWriteMessage(server, address, command, bytes));
    }
    if (status != Successful) throw BusError(failedAt(server, address, what, status));
    printBlock(ctx, address, command, bytes, false);
    return kExitOk;
}

}  // namespace

void addBlockWriteCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<BlockWriteOptions>();
    CLI::App* sub = app.add_subcommand("block-write", "SMBus block write");
    sub->add_option("ADDR", o->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    sub->add_option("CMD", o->command, "command code")->required();
    sub->add_option("BYTE", o->bytes,
                    "data bytes, up to 255 (with --group one frame: 28, 27 with PEC)");
    addOptionalText(sub, "--text", o->text, "the data as text instead of bytes")
        ->type_name("STRING");
    sub->add_flag("--group", o->group, "leave the STOP out (group command)");
    sub->footer(R"(The count byte is added; give the data bytes only. With PEC on, the PEC byte
follows the data. Up to 255 bytes (SMBus 3) go over as many adapter frames as
they need, the bus held between them.
A write to a real adapter asks first unless -y.

Examples:
  ravlon block-write 0x58 0x9E 0x53 0x4E 0x30 0x31     MFR_SERIAL "SN01"
  ravlon block-write 0x58 MFR_SERIAL --text SN01
  ravlon --pec on block-write 0x58 MFR_SERIAL 0x41)");
    onChosen(sub, ctx, [&ctx, o] { return runBlockWrite(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
