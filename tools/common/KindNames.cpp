#include "KindNames.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Numbers.h"
#include "ravlon/Pmbus.h"
#include "ravlon/TransactionKinds.h"

namespace Korvane::Ravlon::cli {

namespace {

// Sizes, directions, command shape, word values and read-backs come from the
// library's kind table, one entry per BusProtocol value in value order. The
// tool runs a kind with `get` when the register reads serve it and with `set`
// when the register writes do.
std::vector<KindInfo> makeKinds() {
    std::vector<KindInfo> kinds;
    for (const TransactionKindInfo& k : transactionKinds()) {
        kinds.push_back(KindInfo{k.name, k.reads ? k.resultBytes : 0, k.writes ? k.dataBytes : -1,
                                 // A kind the tool never runs keeps its command
                                 // column on, as a plain register access would.
                                 k.sendsCommand || (!k.reads && !k.writes), k.wideCommand,
                                 k.pagePlus, k.wordValue, k.readBack});
    }
    return kinds;
}

const std::vector<KindInfo>& kinds() {
    static const std::vector<KindInfo> table = makeKinds();
    return table;
}

struct Alias {
    std::string_view shortName;
    std::string_view longName;
    BusProtocol read;   // the kind `get` runs
    BusProtocol write;  // the kind `set` runs
};

// Kinds of one direction name the same kind for both; the page-plus aliases
// name the read for get and the write for set.
constexpr Alias kAliases[] = {
    {"s", "send", SendByte, SendByte},
    {"sp", "send-pec", SendByteWithPEC, SendByteWithPEC},
    {"r", "receive", ReceiveByte, ReceiveByte},
    {"rp", "receive-pec", ReceiveByteWithPEC, ReceiveByteWithPEC},
    {"b", "byte", ReadWriteByte, ReadWriteByte},
    {"bp", "byte-pec", ReadWriteByteWithPEC, ReadWriteByteWithPEC},
    {"w", "word", ReadWriteWord, ReadWriteWord},
    {"wp", "word-pec", ReadWriteWordWithPEC, ReadWriteWordWithPEC},
    {"x", "extended", ReadWriteExtended, ReadWriteExtended},
    {"c", "control", SendControlByte, SendControlByte},
    {"d16", "special1", SpecialProtocol1, SpecialProtocol1},
    {"d8", "special2", SpecialProtocol2, SpecialProtocol2},
    {"ppb", "pageplus-byte", PagePlusReadByte, PagePlusWriteByte},
    {"ppbp", "pageplus-byte-pec", PagePlusReadByteWithPEC, PagePlusWriteByteWithPEC},
    {"ppw", "pageplus-word", PagePlusReadWord, PagePlusWriteWord},
    {"ppwp", "pageplus-word-pec", PagePlusReadWordWithPEC, PagePlusWriteWordWithPEC},
    {"block", "blk", ReadWriteBlock, ReadWriteBlock},
};

constexpr std::string_view kHelp =
    "KIND: a BusProtocol name (any case) or an alias:\n"
    "  s  send           SendByte                 sp  send-pec     SendByteWithPEC\n"
    "  r  receive        ReceiveByte              rp  receive-pec  ReceiveByteWithPEC\n"
    "  b  byte           ReadWriteByte            bp  byte-pec     ReadWriteByteWithPEC\n"
    "  w  word           ReadWriteWord            wp  word-pec     ReadWriteWordWithPEC\n"
    "  x  extended       ReadWriteExtended        c   control      SendControlByte\n"
    "  d16 special1      SpecialProtocol1         d8  special2     SpecialProtocol2\n"
    "  ppb  pageplus-byte      PagePlusReadByte / PagePlusWriteByte\n"
    "  ppbp pageplus-byte-pec  PagePlusReadByteWithPEC / PagePlusWriteByteWithPEC\n"
    "  ppw  pageplus-word      PagePlusReadWord / PagePlusWriteWord\n"
    "  ppwp pageplus-word-pec  PagePlusReadWordWithPEC / PagePlusWriteWordWithPEC\n";

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool runsIn(BusProtocol kind, Direction direction) {
    const KindInfo& info = kindInfo(kind);
    return direction == Direction::Read ? info.readBytes > 0 : info.writeBytes >= 0;
}

// Why a kind that exists is not run in that direction.
std::string refusal(BusProtocol kind, Direction direction) {
    const std::string name(kindInfo(kind).name);
    switch (kind) {
        case UnknownProtocol: return name + " names no transaction";
        case ReadWriteBlock: return "blocks have their own commands: block-read, block-write";
        case ReadWriteBlock1:
        case ReadWriteBlock2:
        case ReadWriteBlock4:
            return name + " is a result kind of batched block reads; use block-read";
        default: break;
    }
    return direction == Direction::Read ? name + " is a write kind; use set"
                                        : name + " is a read kind; use get";
}

}  // namespace

const KindInfo& kindInfo(BusProtocol kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kinds().size() ? kinds()[index] : kinds()[0];
}

BusProtocol parseKind(std::string_view text, Direction direction) {
    const std::string wanted = lower(text);
    std::optional<BusProtocol> named;
    for (std::size_t i = 0; i < kinds().size() && !named; ++i) {
        if (lower(kinds()[i].name) == wanted) named = static_cast<BusProtocol>(i);
    }
    for (const Alias& alias : kAliases) {
        if (named || (wanted != alias.shortName && wanted != alias.longName)) continue;
        named = direction == Direction::Read ? alias.read : alias.write;
    }
    if (!named) {
        std::vector<std::string_view> names;
        for (const KindInfo& k : kinds()) names.push_back(k.name);
        for (const Alias& a : kAliases) names.insert(names.end(), {a.shortName, a.longName});
        const std::string_view near = pmbus::closestName(text, names);
        throw UsageError(
            "unknown kind " + inQuotes(text) +
            (near.empty() ? std::string() : " (did you mean " + std::string(near) + "?)") +
            " (see --help for the kinds)");
    }
    if (!runsIn(*named, direction)) throw UsageError(refusal(*named, direction));
    return *named;
}

std::string_view kindHelp() { return kHelp; }

}  // namespace Korvane::Ravlon::cli
