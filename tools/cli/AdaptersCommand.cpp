// adapters: the adapters present, as --adapter can name them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "JsonWriter.h"
#include "ravlon/Adapters.h"

namespace Korvane::Ravlon::cli {

namespace {

std::string ids(const AdapterInfo& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned{a.vendorId}, unsigned{a.productId});
    return text;
}

// What --adapter takes to open exactly this adapter.
std::string selection(const AdapterInfo& a, bool simulated) {
    if (simulated) return "sim:" + a.product;
    if (a.serialNumber.empty()) return a.path;
    return std::string(adapterKindName(a.kind)) + ":" + a.serialNumber;
}

void writeJson(std::ostream& out, const std::vector<AdapterInfo>& adapters, bool simulated) {
    JsonWriter json(out);
    json.beginArray();
    for (const AdapterInfo& a : adapters) {
        json.beginObject()
            .field("kind", adapterKindName(a.kind))
            .field("serial", a.serialNumber)
            .field("vendor_id", a.vendorId)
            .field("product_id", a.productId)
            .field("path", a.path)
            .field("manufacturer", a.manufacturer)
            .field("product", a.product);
        json.key("interface");
        if (a.interfaceNumber >= 0) {
            json.value(a.interfaceNumber);
        } else {
            json.null();
        }
        json.field("adapter", selection(a, simulated)).endObject();
    }
    json.endArray().endDocument();
}

void writeTable(std::ostream& out, const std::vector<AdapterInfo>& adapters, bool simulated) {
    std::vector<std::array<std::string, 6>> rows{
        {"ADAPTER", "KIND", "VID:PID", "IFACE", "PATH", "PRODUCT"}};
    for (const AdapterInfo& a : adapters) {
        rows.push_back({selection(a, simulated), adapterKindName(a.kind), ids(a),
                        a.interfaceNumber >= 0 ? std::to_string(a.interfaceNumber) : "-", a.path,
                        a.manufacturer.empty() ? a.product : a.manufacturer + " " + a.product});
    }
    std::array<std::size_t, 6> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

int runAdapters(Context& ctx) {
    // Listing opens nothing: the adapters of every kind --adapter allows.
    SessionSettings settings = ctx.settings();
    const bool simulated = settings.adapter == AdapterChoice::Sim;
    if (!simulated) settings.adapter = AdapterChoice::Auto;
    const std::vector<AdapterInfo> adapters = listAdapters(*adapterLayer(settings, ctx.host()));
    if (ctx.json()) {
        writeJson(ctx.out(), adapters, simulated);
    } else if (adapters.empty()) {
        ctx.out() << "no adapter found\n";
    } else {
        writeTable(ctx.out(), adapters, simulated);
    }
    return kExitOk;
}

}  // namespace

void addAdaptersCommand(CLI::App& app, Context& ctx) {
    CLI::App* sub =
        app.add_subcommand("adapters", "the adapters present, and how --adapter names each");
    sub->footer(R"(Lists every HID and legacy adapter with the ids the backends look for
(RAVLON_HID_VID, ...), opening none. The ADAPTER column is what --adapter
takes to use exactly that one: hid:SERIAL or legacy:SERIAL, or the device path
of an adapter without a serial number. --adapter sim lists the simulated one.

Examples:
  ravlon adapters
  ravlon --json adapters
  ravlon --adapter hid:A1B2C3 info)");
    onChosen(sub, ctx, [&ctx] { return runAdapters(ctx); });
}

}  // namespace Korvane::Ravlon::cli
