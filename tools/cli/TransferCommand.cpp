// transfer: a plain I2C combined transfer of several messages, one START,
// repeated STARTs between the messages and one STOP, for devices that are
// not SMBus (EEPROMs, sensors) or for what no SMBus kind describes.
#include <array>
#include <vector>

#include "BusProbe.h"
#include "ByteList.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

// Message heads and data bytes, mixed as typed; only parseMessages() can tell them apart, by the
// length in each head.
struct TransferOptions {
    std::vector<std::string> words;
};

// For a read the size of `bytes` is the number of bytes asked for, so it is set before the
// transfer.
struct Message {
    std::uint8_t address = 0;
    bool read = false;
    std::vector<std::uint8_t> bytes;  // to write, or room for those read
};

// "w2@0x50", "r4", "r4@0x51": direction, length, and the address when given.
bool parseHead(const std::string& word, char& direction, std::size_t& length,
               std::optional<std::string>& address) {
    // A direction letter alone is no head; a length has to follow.
    if (word.size() < 2 || (word[0] != 'w' && word[0] != 'r')) return false;
    direction = word[0];
    const std::size_t at = word.find('@');
    // With "w12@0x50" the '@' is at 3, so at - 1 = 2 characters from position 1 give "12". Without
    // an '@' the rest of the word is the length.
    const auto n = parseUnsigned(
        std::string_view(word).substr(1, at == std::string::npos ? std::string::npos : at - 1));
    if (!n) return false;
    length = static_cast<std::size_t>(*n);
    if (at != std::string::npos) address = word.substr(at + 1);
    return true;
}

// Splits the words into messages. The loop header does not advance `i`, because a read takes one
// word and a write of N bytes takes 1 + N. In "w1@0x58 0x98 r1" word 0 is a head, word 1 its byte
// and word 2 the next head, which takes over address 0x58.
std::vector<Message> parseMessages(const std::vector<std::string>& words) {
    std::vector<Message> messages;
    // Lives outside the loop so that a head without an address uses the last one given.
    std::optional<std::uint8_t> address;
    for (std::size_t i = 0; i < words.size();) {
        char direction = 0;
        std::size_t length = 0;
        std::optional<std::string> at;
        if (!parseHead(words[i], direction, length, at)) {
            throw UsageError("message " + inQuotes(words[i]) +
                             ": expected wN@ADDR, rN@ADDR, wN or rN");
        }
        if (at) address = parseAddress(*at);
        if (!address)
            throw UsageError("the first message names its address: " + words[i] + "@ADDR");
        // Checked before the length is used to size a buffer or to count bytes.
        if (length > kI2cMaxMessageBytes) {
            throw UsageError("message " + inQuotes(words[i]) + " is longer than " +
                             std::to_string(kI2cMaxMessageBytes) + " bytes");
        }
        // Only reads need a byte: "w0@0x50" passes and becomes a message without data.
        if (direction == 'r' && length == 0)
            throw UsageError("a read of 0 bytes reads nothing: " + words[i]);
        Message m{*address, direction == 'r', {}};
        ++i;
        if (m.read) {
            m.bytes.resize(length);
        } else {
            // `i` moves along with `k` and ends on the next head. For "w2@0x50 0x01" the words run
            // out at k = 1, and the error says that 1 byte was given.
            for (std::size_t k = 0; k < length; ++k, ++i) {
                if (i >= words.size())
                    throw UsageError(counted(length, "byte") + " to write, " + std::to_string(k) +
                                     " given");
                m.bytes.push_back(static_cast<std::uint8_t>(parseBounded(words[i], 0xFF, "byte")));
            }
        }
        messages.push_back(std::move(m));
    }
    if (messages.empty()) throw UsageError("give at least one message");
    if (messages.size() > kI2cMaxMessages)
        throw UsageError("at most " + std::to_string(kI2cMaxMessages) + " messages");
    return messages;
}

int runTransfer(Context& ctx, const TransferOptions& o) {
    std::vector<Message> messages = parseMessages(o.words);
    std::size_t written = 0;
    // Reads add nothing, so a transfer that writes no data bytes runs without a question. The
    // question also comes before the session is asked for.
    for (const Message& m : messages) written += m.read ? 0 : m.bytes.size();
    if (written > 0)
        ctx.confirm("transfer of " + counted(messages.size(), "message") + " writing " +
                    counted(written, "byte") + "?");
    Ravlon& server = ctx.session().server();
    std::vector<I2cMessage> list;
    // The results are printed from `messages`, not from `list`, so `messages` must stay in place
    // and keep its sizes until the transfer is over.
    for (Message& m : messages) list.push_back({m.address, m.read, m.bytes});
    const Status status = server.transferMessages(list);
    if (status != Successful) {
        // One status covers the whole transfer, so the error is tied to the first message's
        // address even if a later message went to another device.
        throw BusError(failedAt(server, messages.front().address,
                                "transfer to " + addressText(messages.front().address), status));
    }
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().key("messages").beginArray();
        // JSON lists the written messages as well, in the order given; the plain output below
        // prints the reads only, so a pure write prints nothing.
        for (const Message& m : messages) {
            json.beginObject()
                .field("address", addressText(m.address))
                .field("read", m.read)
                .key("bytes");
            writeBytes(json, m.bytes);
            json.endObject();
        }
        json.endArray().endObject().endDocument();
        return kExitOk;
    }
    for (const Message& m : messages) {
        if (m.read) ctx.out() << byteList(m.bytes) << '\n';
    }
    return kExitOk;
}

}  // namespace

void addTransferCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<TransferOptions>();
    CLI::App* sub =
        app.add_subcommand("transfer", "plain I2C combined transfer of several messages");
    sub->add_option("MESSAGE", o->words,
                    "wN@ADDR BYTE... (write N bytes) or rN@ADDR (read N); @ADDR may be left out "
                    "after the first")
        ->required();
    sub->footer(R"(One START, the messages with a repeated START between them, one STOP; each
read message prints its bytes on a line. Addresses as everywhere (7-bit unless --8bit).

Examples:
  ravlon transfer w1@0x58 0x98 r1            PMBUS_REVISION as write then read
  ravlon transfer w1@0x58 0x79 r2            STATUS_WORD, low byte first
  ravlon --json transfer w1@0x58 0x9A r8)");
    onChosen(sub, ctx, [&ctx, o] { return runTransfer(ctx, *o); });
}

}  // namespace Korvane::Ravlon::cli
