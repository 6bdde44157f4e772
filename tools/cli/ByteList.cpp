#include "ByteList.h"

#include "Context.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

std::vector<std::uint8_t> parseBytes(const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(texts.size());
    for (const std::string& text : texts) {
        // parseBounded keeps the number within 0xFF, so the cast cannot cut it; order and
        // duplicates are kept.
        bytes.push_back(static_cast<std::uint8_t>(parseBounded(text, 0xFF, "byte")));
    }
    return bytes;
}

std::string byteList(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += hex(b);
    }
    return text;
}

void writeBytes(JsonWriter& json, std::span<const std::uint8_t> bytes) {
    json.beginArray();
    for (const std::uint8_t b : bytes) json.value(b);
    json.endArray();
}

void printBlock(Context& ctx, std::uint8_t address, std::uint8_t command,
                std::span<const std::uint8_t> bytes, bool listInText,
                std::optional<std::uint8_t> pec) {
    if (!ctx.json()) {
        if (listInText) ctx.out() << byteList(bytes) << '\n';
        return;
    }
    JsonWriter json(ctx.out());
    json.beginObject()
        .field("address", addressText(address))
        .field("command", hex(command))
        .key("bytes");
    writeBytes(json, bytes);
    if (pec) json.field("pec", *pec);
    json.endObject().endDocument();
}

}  // namespace Korvane::Ravlon::cli
