#include "RegisterTarget.h"

#include "Errors.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

// A page-plus kind carries its page in the transaction, so a separate PAGE write is not requested
// even when a page was given.
std::optional<std::uint8_t> RegisterTarget::pageToSelect() const {
    return info().pagePlus ? std::nullopt : page;
}

RegisterTarget parseTarget(const std::string& kind, const std::string& command,
                           const std::string& address, const std::string& page,
                           Direction direction) {
    RegisterTarget t;
    t.kind = parseKind(kind, direction);
    const KindInfo& info = t.info();
    t.command = static_cast<std::uint16_t>(
        parseBounded(command, info.wideCommand ? 0xFFFF : 0xFF, "command code"));
    if (!info.sendsCommand && t.command != 0) {
        throw UsageError(std::string(info.name) + " sends no command code; give 0 as CMD");
    }
    t.address = parseAddress(address);
    if (!page.empty()) t.page = static_cast<std::uint8_t>(parseBounded(page, 0xFF, "page"));
    return t;
}

std::string describe(const RegisterTarget& t) {
    const KindInfo& info = t.info();
    std::string text(info.name);
    if (info.sendsCommand) text += " " + hex(t.command, info.wideCommand ? 4 : 2);
    text += " at " + hex(t.address);
    if (t.page) text += ", page " + std::to_string(*t.page);
    return text;
}

Status readRegister(Ravlon& server, const RegisterTarget& t, std::uint32_t& value) {
    if (t.info().pagePlus && server.getHID()) {
        // get_Data reads page-plus kinds at page 0; the builder takes the page.
        const std::uint16_t page = t.transactionPage();
        return server.getPecOption() > 0
                   ? server.buildReadHIDwithPEC(t.kind, t.command, t.address, value, page)
                   : server.buildReadHID(t.kind, t.command, t.address, value, page);
    }
    return server.get_Data(t.kind, t.command, t.address, value);
}

void writeTargetFields(JsonWriter& json, const RegisterTarget& t) {
    json.field("address", t.address).field("command", t.command).field("kind", t.info().name);
    json.key("page").value(t.page);
}

}  // namespace Korvane::Ravlon::cli
