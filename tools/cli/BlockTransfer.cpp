#include "BlockTransfer.h"
#include "ravlon/PacketErrorCode.h"

#include "platform/tool/ToolPlatform.h"

#include <array>
#include <iostream>
#include <vector>

#include "BusProbe.h"
#include "ByteList.h"
#include "Errors.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "ravlon/sim/Encodings.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::size_t kDumpWidth = 16;

bool printable(std::uint8_t b) { return b >= 0x20 && b < 0x7F; }

// After a bad PEC: the code received, and the one the bytes call for, from
// the block read once more without the PEC checked.
std::string pecCodes(Ravlon& server, const RegisterTarget& t) {
    const std::uint8_t received = server.getRxPec();
    const std::int32_t option = server.getPecOption();
    std::array<std::uint8_t, 255> data{};
    std::int32_t count = 0;
    server.setPecOption(0);
    const Status again = server.get_LongBlock(t.command, t.address, count, data);
    server.setPecOption(option);
    if (again != Successful) return "";
    std::vector<std::uint8_t> covered{t.address, static_cast<std::uint8_t>(t.command),
                                      static_cast<std::uint8_t>(t.address | 1),
                                      static_cast<std::uint8_t>(count)};
    covered.insert(covered.end(), data.begin(), data.begin() + count);
    std::uint8_t expected = smbusPec(covered);
    if (option == 2) expected = static_cast<std::uint8_t>(~expected);
    return ": expected " + hex(expected) + ", received " + hex(received);
}

}  // namespace

std::string hexDump(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += kDumpWidth) {
        const auto line = bytes.subspan(at, std::min(kDumpWidth, bytes.size() - at));
        std::string hexes = hex(static_cast<std::uint32_t>(at)).substr(2) + ":";
        std::string ascii;
        for (const std::uint8_t b : line) {
            hexes += " " + hex(b).substr(2);
            ascii += printable(b) ? static_cast<char>(b) : '.';
        }
        // Pads to 4 + 3 * 16 = 52 columns so the ASCII part lines up: a last line of 4 bytes has 3
        // + 12 = 15 characters before padding.
        hexes.resize(4 + 3 * kDumpWidth, ' ');
        text += hexes + "  |" + ascii + "|\n";
    }
    return text;
}

std::string blockText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes)
        text += printable(b) ? std::string(1, static_cast<char>(b)) : "\\x" + hex(b).substr(2);
    return text;
}

int readBlock(Context& ctx, const RegisterTarget& t, bool raw) {
    Ravlon& server = ctx.session().server();
    std::array<std::uint8_t, 255> data{};
    std::int32_t count = 0;
    onPage(server, t.address, t.pageToSelect(), [&] {
        // Over the legacy adapter a long block takes many slow frames.
        const bool progress =
            platform::isTerminal(platform::StandardStream::Error) && !server.getHID();
        if (progress) std::cerr << "reading " << commandText(t.command) << " ...\r" << std::flush;
        const Status status = server.get_LongBlock(t.command, t.address, count, data);
        if (progress) std::cerr << "\x1b[K" << std::flush;
        if (status != Successful) {
            std::string message =
                failedAt(server, t.address, "block read of " + describe(t), status);
            if (server.getLastStatus() == BadPEC) message += pecCodes(server, t);
            throw BusError(message);
        }
    });
    const auto bytes = std::span<const std::uint8_t>(data).first(static_cast<std::size_t>(count));
    const bool text = !raw && t.pmbus != nullptr && t.pmbus->format == pmbus::DataFormat::Text;
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject();
        writeTargetFields(json, t);
        json.field("count", count).key("bytes");
        writeBytes(json, bytes);
        json.field("text", blockText(bytes)).endObject().endDocument();
    } else if (text) {
        ctx.out() << blockText(bytes) << '\n';
    } else {
        ctx.out() << counted(bytes.size(), "byte") << '\n' << hexDump(bytes);
    }
    return kExitOk;
}

}  // namespace Korvane::Ravlon::cli
