/*
 * Turns command-line words into a checked register target, then reads, describes or writes out
 * that target. parseTarget settles the kind before the command code, since the kind decides how
 * wide a code may be and whether the command table applies. Without a named kind, the table entry
 * of the code supplies one and its access rules are enforced. Text that does not fit ends in a
 * UsageError, while a read reports through its Status.
 */
#include "RegisterTarget.h"

#include "Errors.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

struct PecForm {
    BusProtocol plain;
    BusProtocol checked;
};

// Searched from plain to checked only. A kind with no row here, such as ReadWriteBlock, or one
// that is already a PEC form, passes through checkedKind unchanged.
constexpr PecForm kPecForms[] = {
    {SendByte, SendByteWithPEC},
    {ReceiveByte, ReceiveByteWithPEC},
    {ReadWriteByte, ReadWriteByteWithPEC},
    {ReadWriteWord, ReadWriteWordWithPEC},
    {PagePlusReadByte, PagePlusReadByteWithPEC},
    {PagePlusReadWord, PagePlusReadWordWithPEC},
    {PagePlusWriteByte, PagePlusWriteByteWithPEC},
    {PagePlusWriteWord, PagePlusWriteWordWithPEC},
};

// BlockProcessCall would also end in the default here; defaultKind catches it earlier to give it a
// message of its own.
std::optional<BusProtocol> tableKind(pmbus::Transaction transaction) {
    switch (transaction) {
        case pmbus::Transaction::SendByte: return SendByte;
        case pmbus::Transaction::Byte: return ReadWriteByte;
        case pmbus::Transaction::Word: return ReadWriteWord;
        case pmbus::Transaction::Block: return ReadWriteBlock;
        default: return std::nullopt;
    }
}

// The kind from the table, or a UsageError that says what to give instead.
BusProtocol defaultKind(const pmbus::Command* c, std::uint16_t code, Direction direction) {
    // This test has to come first, because everything below dereferences c.
    if (c == nullptr) {
        throw UsageError("the command table does not name " + hex(code) + "; give the KIND");
    }
    if (c->transaction == pmbus::Transaction::BlockProcessCall) {
        throw UsageError(std::string(c->name) + " is a block process call; use: ravlon call");
    }
    const auto kind = tableKind(c->transaction);
    if (!kind) {
        throw UsageError(commandText(code) + " is manufacturer-specific; give the KIND");
    }
    // The access checks guard only kinds taken from the table. parseTarget does not come here when
    // a KIND is named, which is how a read-only command can still be written.
    if (direction == Direction::Read && c->access == pmbus::Access::Send) {
        throw UsageError(std::string(c->name) +
                         " is a send-byte command with nothing to read; use set");
    }
    if (direction == Direction::Read && c->access == pmbus::Access::Write) {
        throw UsageError(std::string(c->name) + " is write-only");
    }
    if (direction == Direction::Write && c->access == pmbus::Access::Read) {
        throw UsageError(std::string(c->name) + " is read-only; name a KIND to write it anyway");
    }
    return *kind;
}

}  // namespace

BusProtocol checkedKind(const Ravlon& server, BusProtocol kind) {
    // Zero and negative options both leave the kind as it is.
    if (server.getPecOption() <= 0) return kind;
    for (const PecForm& f : kPecForms) {
        if (f.plain == kind) return f.checked;
    }
    return kind;
}

std::optional<std::uint8_t> RegisterTarget::pageToSelect() const {
    return info().pagePlus ? std::nullopt : page;
}

std::optional<std::uint8_t> parsePage(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return static_cast<std::uint8_t>(parseBounded(*text, 0xFF, "page"));
}

std::uint16_t parseCommandCode(const std::string& text, std::uint32_t largest) {
    // The first parse only asks whether the text is a number; the bound is applied by the second.
    // With a largest of 0xFF, 0x100 is therefore refused as out of range, not looked up as a name.
    // Empty text takes the same path and never reaches the name search.
    if (parseUnsigned(text) || text.empty()) {
        return static_cast<std::uint16_t>(parseBounded(text, largest, "command code"));
    }
    if (const pmbus::Command* c = pmbus::commandByName(text)) return c->code;
    std::string message = "unknown command " + inQuotes(text);
    if (const auto near = pmbus::closestCommandName(text); !near.empty()) {
        message += " (did you mean " + std::string(near) + "?)";
    }
    throw UsageError(message + "; see ravlon commands");
}

RegisterTarget parseTarget(const TargetText& text, Direction direction) {
    RegisterTarget t;
    t.address = parseAddress(text.address);
    const std::optional<BusProtocol> named =
        text.kind ? std::optional(parseKind(*text.kind, direction)) : std::nullopt;
    // Only a named kind can be wide, so a code without a KIND is held to 0xFF.
    const bool wide = named && kindInfo(*named).wideCommand;
    t.command = parseCommandCode(text.command, wide ? 0xFFFF : 0xFF);
    // The cast loses nothing, as a code that is not wide was bounded by 0xFF above. For a wide
    // kind pmbus stays null, and defaultKind is not called then.
    if (!wide) t.pmbus = pmbus::commandByCode(static_cast<std::uint8_t>(t.command));
    t.kind = named ? *named : defaultKind(t.pmbus, t.command, direction);
    if (!t.info().sendsCommand && t.command != 0) {
        throw UsageError(std::string(t.info().name) + " sends no command code; give 0 as CMD");
    }
    t.page = parsePage(text.page);
    return t;
}

std::string commandText(std::uint16_t code, bool wide) {
    // The 0xFF test keeps the cast from naming the wrong command: 0x0121 would be cut to 0x21 and
    // come out as VOUT_COMMAND.
    const pmbus::Command* c =
        wide || code > 0xFF ? nullptr : pmbus::commandByCode(static_cast<std::uint8_t>(code));
    if (c == nullptr) return hex(code, wide ? 4 : 2);
    return std::string(c->name) + " (" + hex(code) + ")";
}

std::string describe(const RegisterTarget& t) {
    const KindInfo& info = t.info();
    std::string text = info.sendsCommand ? commandText(t.command, info.wideCommand) + " "
                                         : std::string(info.name) + " ";
    text += "at " + addressText(t.address);
    if (t.page) text += " page " + std::to_string(*t.page);
    return text;
}

// The value means something only when the returned status is Successful; it is masked whatever the
// status is.
Status readRegister(Ravlon& server, const RegisterTarget& t, std::uint32_t& value) {
    const BusProtocol kind = checkedKind(server, t.kind);
    if (t.info().pagePlus && server.getHID()) {
        // get_Data reads page-plus kinds at page 0; the builder takes the page.
        const std::uint16_t page = t.transactionPage();
        const Status status =
            server.getPecOption() > 0
                ? server.buildReadHIDwithPEC(kind, t.command, t.address, value, page)
                : server.buildReadHID(kind, t.command, t.address, value, page);
        // The PEC forms bring the PEC byte back above the value.
        value &= t.info().readBytes >= 2 ? 0xFFFFu : 0xFFu;
        return status;
    }
    const Status status = server.get_Data(kind, t.command, t.address, value);
    // The width comes from the plain kind, which does not count the PEC byte. A byte 0x34 with PEC
    // 0xAB arrives as 0xAB34 and leaves as 0x34. A kind that checkedKind did not change keeps its
    // value as get_Data gave it.
    if (kind != t.kind) value &= t.info().readBytes >= 2 ? 0xFFFFu : 0xFFu;
    return status;
}

void writeTargetFields(JsonWriter& json, const RegisterTarget& t) {
    json.field("address", addressText(t.address))
        .field("command", hex(t.command, t.info().wideCommand ? 4 : 2));
    // Without a table entry the name is passed on as an empty optional, so the key is still
    // written.
    json.key("name").value(t.pmbus ? std::optional<std::string_view>(t.pmbus->name) : std::nullopt);
    json.field("kind", t.info().name).key("page").value(t.page);
}

}  // namespace Korvane::Ravlon::cli
