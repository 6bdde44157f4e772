// info: the library's version, the adapter in use and its firmware version.
#include "Commands.h"
#include "JsonWriter.h"
#include "Numbers.h"

namespace Korvane::Ravlon::cli {

namespace {

std::string versionText() {
    const LibraryVersion v = Ravlon::get();
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) +
           "." + std::to_string(v.revision);
}

// The firmware version is read before either output form begins, so a failed read throws without
// leaving half a JSON document on the output.
int runInfo(Context& ctx) {
    Session& session = ctx.session();
    std::uint32_t firmware = 0;
    const Status status = session.server().get_DongleVer(firmware);
    if (status != Successful) throw BusError(failed("firmware version read", status));
    // runInfo does not compare the two versions itself; it prints the minimum beside the firmware
    // version for the reader to judge.
    std::uint32_t minimum = 0;
    Ravlon::checkFirmwareVersion(minimum);
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().field("library", versionText());
        // The JSON form splits the adapter into its choice name and a hid flag, where the text
        // form prints the session's one description.
        json.field("adapter", adapterChoiceName(ctx.adapter())).field("hid", session.hid());
        json.field("firmware", firmware).field("minimum_firmware", minimum);
        json.endObject().endDocument();
        return kExitOk;
    }
    ctx.out() << "library   " << versionText() << '\n'
              << "adapter   " << session.adapterDescription() << '\n'
              << "firmware  " << firmware << " (at least " << minimum << " needed)\n";
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, Context& ctx) {
    CLI::App* sub = app.add_subcommand("info", "library version, adapter, firmware version");
    sub->footer(R"(Examples:
  ravlon info
  ravlon --adapter hid --json info)");
    // The callback holds ctx by reference, so ctx must outlive the app's parsing.
    onChosen(sub, ctx, [&ctx] { return runInfo(ctx); });
}

}  // namespace Korvane::Ravlon::cli
