#include "KindNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Numbers.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr BusProtocol kNone = UnknownProtocol;

// One row per BusProtocol value, in value order.
constexpr std::array<KindInfo, 25> kKinds{{
    {"UnknownProtocol", 0, -1, true, false, false, false, kNone},
    {"SendByte", 0, 0, true, false, false, false, kNone},
    {"ReadWriteByte", 1, 1, true, false, false, false, ReadWriteByte},
    {"ReadWriteWord", 2, 2, true, false, false, true, ReadWriteWord},
    {"ReadWriteBlock", 0, -1, true, false, false, false, kNone},
    {"ReadWriteExtended", 2, 2, true, false, false, true, ReadWriteExtended},
    {"ReadWriteBlock1", 0, -1, true, false, false, false, kNone},
    {"ReadWriteBlock2", 0, -1, true, false, false, false, kNone},
    {"ReadWriteBlock4", 0, -1, true, false, false, false, kNone},
    {"SendControlByte", 0, 0, false, false, false, false, kNone},
    {"SpecialProtocol1", 2, -1, true, true, false, true, kNone},
    {"SpecialProtocol2", 2, -1, true, false, false, true, kNone},
    {"SendByteWithPEC", 0, 0, true, false, false, false, kNone},
    {"ReceiveByte", 1, -1, false, false, false, false, kNone},
    {"ReceiveByteWithPEC", 1, -1, false, false, false, false, kNone},
    {"ReadWriteByteWithPEC", 1, 1, true, false, false, false, ReadWriteByteWithPEC},
    {"ReadWriteWordWithPEC", 2, 2, true, false, false, true, ReadWriteWordWithPEC},
    {"PagePlusReadByte", 1, -1, true, false, true, false, kNone},
    // The PEC byte comes back in bits 8..15 (16..23 for the word).
    {"PagePlusReadByteWithPEC", 2, -1, true, false, true, false, kNone},
    {"PagePlusReadWord", 2, -1, true, false, true, true, kNone},
    {"PagePlusReadWordWithPEC", 3, -1, true, false, true, true, kNone},
    {"PagePlusWriteByte", 0, 1, true, false, true, false, PagePlusReadByte},
    {"PagePlusWriteByteWithPEC", 0, 1, true, false, true, false, PagePlusReadByte},
    {"PagePlusWriteWord", 0, 2, true, false, true, true, PagePlusReadWord},
    {"PagePlusWriteWordWithPEC", 0, 2, true, false, true, true, PagePlusReadWord},
}};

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
    return index < kKinds.size() ? kKinds[index] : kKinds[0];
}

BusProtocol parseKind(std::string_view text, Direction direction) {
    const std::string wanted = lower(text);
    std::optional<BusProtocol> named;
    for (std::size_t i = 0; i < kKinds.size() && !named; ++i) {
        if (lower(kKinds[i].name) == wanted) named = static_cast<BusProtocol>(i);
    }
    for (const Alias& alias : kAliases) {
        if (named || (wanted != alias.shortName && wanted != alias.longName)) continue;
        named = direction == Direction::Read ? alias.read : alias.write;
    }
    if (!named) {
        std::vector<std::string_view> names;
        for (const KindInfo& k : kKinds) names.push_back(k.name);
        for (const Alias& a : kAliases) names.insert(names.end(), {a.shortName, a.longName});
        const std::string_view near = pmbus::closestName(text, names);
        throw UsageError("unknown kind " + inQuotes(text) +
                         (near.empty() ? std::string() : " (did you mean " + std::string(near) + "?)") +
                         " (see --help for the kinds)");
    }
    if (!runsIn(*named, direction)) throw UsageError(refusal(*named, direction));
    return *named;
}

std::string_view kindHelp() { return kHelp; }

}  // namespace Korvane::Ravlon::cli
