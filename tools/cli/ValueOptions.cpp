// The value options of get and set (--raw, --linear11, --linear16,
// --coefficients, --vid-table) on their command line.
#include "Commands.h"
#include "Values.h"

namespace Korvane::Ravlon::cli {

void addValueOptions(CLI::App* sub, ValueOptions& o) {
    auto* raw = sub->add_flag("--raw", o.raw, "the word as it is, not scaled");
    auto* l11 =
        sub->add_flag("--linear11", o.linear11, "the word as LINEAR11, whatever the command")
            ->excludes(raw);
    sub->add_flag("--linear16", o.linear16,
                  "the word in the VOUT format of the device's VOUT_MODE, whatever the command")
        ->excludes(raw)
        ->excludes(l11);
    addOptionalText(sub, "--coefficients", o.coefficients,
                    "direct mode: m,b,R instead of the device's COEFFICIENTS")
        ->type_name("M,B,R");
    addOptionalText(sub, "--vid-table", o.vidTable, "VID mode: the code table, 5mV or 10mV")
        ->type_name("TABLE");
}

}  // namespace Korvane::Ravlon::cli
