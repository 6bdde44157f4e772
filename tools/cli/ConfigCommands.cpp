// config save|apply|verify|diff: a device's configuration as a file, read
// from the device, written to it in a safe order with every value read back,
// and compared with it.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>

#include "BringUpCommands.h"
#include "BusProbe.h"
#include "Commands.h"
#include "ConfigFile.h"
#include "DeviceAccess.h"
#include "DeviceIdentity.h"
#include "JsonWriter.h"
#include "Numbers.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "Values.h"
#include "ravlon/FaultCleanup.h"
#include "ravlon/SetPoints.h"

namespace Korvane::Ravlon::cli {

namespace {

// Commands that are not a device's configuration, though writable: the page
// and the commands that address or move other data, and VOUT_MODE, by which
// the file's volts are read and written.
constexpr std::uint8_t kPhase = 0x04;
// isConfiguration looks codes up here, so a code added to this list disappears from saved files
// without any other change.
constexpr std::uint8_t kNotConfiguration[] = {
    pmbus::kPage,         kPhase,           pmbus::kPagePlusWrite, pmbus::kPagePlusRead,
    pmbus::kSmbalertMask, pmbus::kVoutMode, pmbus::kCoefficients};

// Admits just byte and word transactions because an entry's raw value is held in 16 bits; blocks
// and send-byte commands have no place in it. Status registers are left out even when writable,
// since writing to them clears fault bits and sets nothing up.
bool isConfiguration(const pmbus::Command& c) {
    return c.access == pmbus::Access::ReadWrite &&
           (c.transaction == pmbus::Transaction::Byte ||
            c.transaction == pmbus::Transaction::Word) &&
           c.format != pmbus::DataFormat::Status &&
           std::find(std::begin(kNotConfiguration), std::end(kNotConfiguration), c.code) ==
               std::end(kNotConfiguration);
}

// Formats whose words are saved as a number with its unit; words of other formats are saved as
// hex.
bool scaled(const pmbus::Command& c) {
    return c.format == pmbus::DataFormat::Linear11 || c.format == pmbus::DataFormat::Vout;
}

// The digit count follows the transaction, so 0x80 of a byte command stays 0x80 while the same
// number in a word command reads 0x0080.
std::string rawText(const pmbus::Command& c, std::uint16_t word) {
    return hex(word, c.transaction == pmbus::Transaction::Word ? 4 : 2);
}

// The value of a word with as few decimals as bring the same word back.
std::optional<std::string> scaledText(DeviceAccess& device, const pmbus::Command& c,
                                      std::uint16_t word) {
    const auto v = device.real(c, word);
    if (!v) return std::nullopt;
    // Tries three decimals first and adds one until the text encodes back to the same value. At a
    // VOUT exponent of -12, word 4917 is 1.200439 V: 1.200 rounds to word 4915, so 1.2004 is
    // tried, which gives 4917 again.
    for (int decimals = 3; decimals <= 9; ++decimals) {
        const std::string text = fixed(*v, decimals);
        std::string why;
        const auto again = device.encode(c, std::stod(text), why);
        // Compares values and not words, because Linear11 can hold one number in several ways:
        // mantissa 2 with exponent 0 equals mantissa 1 with exponent 1.
        if (again && device.real(c, *again) == v)
            return text + (c.unit.empty() ? "" : " " + std::string(c.unit));
    }
    return std::nullopt;
}

// What a device's entry shows: "1.200 V" or "0x80".
std::string shown(DeviceAccess& device, const pmbus::Command& c, std::uint16_t word) {
    // A scaled command falls back to hex when its word has no value or when nine decimals do not
    // bring it back, so the text stands for the word in either case.
    if (scaled(c)) {
        if (const auto text = scaledText(device, c, word)) return *text;
    }
    return rawText(c, word);
}

// --- save -------------------------------------------------------------------------------------

struct SaveOptions {
    // ADDR and --page stay as typed until runSave, where parseAddress and parsePage check them.
    std::string address;
    std::optional<std::string> page;
    bool allPages = false;
    std::string file;
};

// An explicit --page wins, then --all-pages, then the page the device is on now. A device that
// reports no page counts as page 0, so the table in the file still has a page number.
std::vector<std::uint8_t> pagesToSave(Ravlon& server, std::uint8_t address, const SaveOptions& o) {
    if (o.page) return {*parsePage(o.page)};
    if (!o.allPages) {
        PageSelection selection(server, address);
        return {selection.original().value_or(0)};
    }
    std::vector<std::uint8_t> pages;
    for (const PageIdentity& p : identify(server, address).pages)
        pages.push_back(p.page.value_or(0));
    return pages;
}

// A file that cannot be opened reads as empty, which lets the first save create it; readConfigFile
// treats the same case as an error.
std::string fileText(Host& host, const std::string& path) {
    const auto in = host.openFile(path);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(*in), {});
}

int runSave(Context& ctx, const SaveOptions& o) {
    const std::uint8_t address = parseAddress(o.address);
    // Checked before the session is asked for, so a contradictory command line fails without
    // touching the bus.
    if (o.page && o.allPages) throw UsageError("--page and --all-pages: give one");
    Ravlon& server = ctx.session().server();
    // readConfigTable skips commands that give no answer, so without this test an absent device
    // could pass for one that has nothing to save.
    if (!answers(server, address))
        throw BusError("config save: no device answers at " + addressText(address));
    std::vector<SavedTable> tables;
    std::size_t values = 0;
    for (const std::uint8_t page : pagesToSave(server, address, o)) {
        tables.push_back(readConfigTable(server, address, page));
        values += tables.back().entries.size();
    }
    // The pages have been read and the old text merged before writeFile is called, so a bus error
    // during the reads leaves the existing file as it was.
    if (!ctx.host().writeFile(o.file, configText(tables, fileText(ctx.host(), o.file)))) {
        throw BusError("config save: cannot write " + o.file);
    }
    if (!ctx.json()) {
        ctx.out() << "saved " << values << " values of " << addressText(address) << " ("
                  << tables.size() << (tables.size() == 1 ? " page" : " pages") << ") to " << o.file
                  << '\n';
    } else {
        JsonWriter json(ctx.out());
        json.beginObject().field("address", addressText(address)).field("file", o.file);
        json.field("pages", tables.size()).field("values", values).endObject().endDocument();
    }
    return kExitOk;
}

// --- verify and diff ------------------------------------------------------------------------

Config readConfigFile(Context& ctx, const std::string& file) {
    // An unreadable file is a usage error here, since verify, diff and apply have nothing to work
    // from without it.
    const auto in = ctx.host().openFile(file);
    if (!in) throw UsageError("configuration " + file + ": cannot read " + file);
    return parseConfig(std::string(std::istreambuf_iterator<char>(*in), {}), file);
}

// One row of the comparison, with both sides already turned into text. The command pointer is
// borrowed from the configuration entry and is not owned.
struct Difference {
    std::uint8_t address = 0;
    std::uint8_t page = 0;
    const pmbus::Command* command = nullptr;
    std::string file;
    std::string device;
};

// The smallest change of the word's value: one step of its format.
double stepOf(DeviceAccess& device, const pmbus::Command& c, std::uint16_t word) {
    const auto v = device.real(c, word);
    // The top word has no successor in 16 bits, where adding one would wrap to 0, so its lower
    // neighbour is measured instead; the absolute difference makes the direction irrelevant.
    const std::uint16_t next = word == 0xFFFF ? word - 1 : word + 1;
    const auto w = device.real(c, next);
    // When either word has no value the step is 0, and matches then accepts nothing but exact
    // equality.
    return v && w ? std::abs(*w - *v) : 0.0;
}

// Whether the device's word holds the entry's value (within one step of its
// format), and the entry as text.
bool matches(DeviceAccess& device, const ConfigEntry& e, std::uint16_t word) {
    // A raw entry has no unit or rounding, so it must agree bit for bit.
    if (e.raw) return *e.raw == word;
    std::string why;
    const auto expected = device.encode(*e.command, *e.value, why);
    const auto got = device.real(*e.command, word);
    if (!expected || !got) return false;
    // The file holds rounded decimals, so equal words cannot be demanded. At a VOUT exponent of -9
    // a step is 0.001953 V: for an entry of 1.2 V, word 615 (1.201172 V) is 0.001172 off and
    // matches, while 616 (1.203125 V) is 0.003125 off and does not. The factor just above 1
    // absorbs floating-point error when the distance is exactly one step.
    return std::abs(*got - *e.value) <= stepOf(device, *e.command, *expected) * 1.0000001;
}

std::string entryText(const ConfigEntry& e) {
    if (e.raw) return rawText(*e.command, *e.raw);
    return rounded(*e.value, e.command->unit) +
           (e.command->unit.empty() ? "" : " " + std::string(e.command->unit));
}

// Adds to `checked` across all tables, and counts an entry before reading it, so commands that do
// not answer are part of the total.
std::vector<Difference> compare(Ravlon& server, const Config& config, std::size_t& checked) {
    std::vector<Difference> differences;
    for (const ConfigTable& t : config.tables) {
        onPage(server, t.address, t.page, [&] {
            // Created inside onPage's callback, so that its reads happen while the table's page is
            // selected.
            DeviceAccess device(server, t.address);
            for (const ConfigEntry& e : t.entries) {
                ++checked;
                const auto word = device.raw(*e.command);
                // A refused read is a difference too, listed with "no answer" on the device's
                // side; it does not end the comparison.
                if (word && matches(device, e, *word)) continue;
                differences.push_back(
                    {t.address, t.page, e.command, entryText(e),
                     word ? shown(device, *e.command, *word) : std::string("no answer")});
            }
        });
    }
    return differences;
}

void printDifferences(Context& ctx, const std::vector<Difference>& differences,
                      std::size_t checked) {
    // JSON output is written even when nothing differs, so that a reader gets an object each time.
    // The text form prints nothing in that case, which leaves diff silent on a match.
    if (ctx.json()) {
        JsonWriter json(ctx.out());
        json.beginObject().field("equal", differences.empty()).field("checked", checked);
        json.key("differences").beginArray();
        for (const Difference& d : differences) {
            json.beginObject().field("address", addressText(d.address)).field("page", d.page);
            json.field("command", d.command->name)
                .field("file", d.file)
                .field("device", d.device)
                .endObject();
        }
        json.endArray().endObject().endDocument();
        return;
    }
    if (differences.empty()) return;
    // The starting widths are the lengths of the headings COMMAND and FILE. With VOUT_COMMAND as
    // the longest name the column becomes 12 wide, and the heading is followed by 12 - 7 + 2 = 7
    // spaces.
    std::size_t name = 7, file = 4;
    for (const Difference& d : differences) {
        name = std::max(name, d.command->name.size());
        file = std::max(file, d.file.size());
    }
    const auto pad = [](const std::string& s, std::size_t w) {
        // The subtraction is unsigned, so w must be at least the length of s; the maximums taken
        // above ensure it.
        return s + std::string(w - s.size() + 2, ' ');
    };
    std::ostream& out = ctx.out();
    out << "ADDR  PAGE  " << pad("COMMAND", name) << pad("FILE", file) << "DEVICE\n";
    for (const Difference& d : differences) {
        // Converted to digits first, because a uint8_t sent straight to a stream prints as a
        // character. The page is then right-aligned in four columns.
        const std::string page = std::to_string(d.page);
        out << addressText(d.address) << "  "
            << std::string(4 - std::min<std::size_t>(4, page.size()), ' ') << page << "  "
            << pad(std::string(d.command->name), name) << pad(d.file, file) << d.device << '\n';
    }
}

int runCompare(Context& ctx, const std::string& file, bool verify) {
    // The file is read and parsed before the session is used, so a bad file is reported before the
    // devices are read.
    const Config config = readConfigFile(ctx, file);
    std::size_t checked = 0;
    const auto differences = compare(ctx.session().server(), config, checked);
    printDifferences(ctx, differences, checked);
    // Kept out of JSON mode, where a line of prose after the document would break it for a parser.
    if (verify && !ctx.json()) {
        if (differences.empty())
            ctx.out() << "verified: " << checked << " values of " << file << " match\n";
        else
            ctx.out() << differences.size() << " of " << checked << " values differ from " << file
                      << '\n';
    }
    // verify and diff share this status, so a script can test either one; a command that did not
    // answer counts as a difference here as well.
    return differences.empty() ? kExitOk : kExitBusFailure;
}

// --- apply ---------------------------------------------------------------------------------

// Where an entry goes in the order of writes: the output off first when the
// file turns it off, the limits of VOUT before the limits and set-points
// that must lie within them, OPERATION last.
int rankOf(const ConfigEntry& e) {
    const std::uint8_t code = e.command->code;
    // Bit 7 of OPERATION is the output's on bit. A file value of 0x00 gets rank 0 and goes first,
    // while 0x80 gets rank 4 and waits until the limits and set-points are in place.
    if (code == pmbus::kOperation) return e.raw && !(*e.raw & 0x80) ? 0 : 4;
    if (code == pmbus::kVoutMax || code == pmbus::kVoutMin) return 1;
    // Must come before the VOUT format test: VOUT_OV_FAULT_LIMIT (0x40) is a limit in volts and
    // belongs here with rank 2, while VOUT_COMMAND (0x21) goes on to rank 3.
    if (code >= 0x40) return 2;  // fault and warning limits, responses, timing
    if (e.command->format == pmbus::DataFormat::Vout) return 3;
    return 2;
}

struct ApplyOptions {
    std::string file;
    bool dryRun = false;
};

// Writes the tables of one configuration in turn and stops at the first failure by throwing. One
// object serves the whole file, so that the error can name what was written on earlier pages and
// devices too. It holds references, so the context and server must outlive it.
class Applier {
public:
    Applier(Context& ctx, Ravlon& server, bool dryRun)
        : ctx_(ctx), server_(server), dryRun_(dryRun) {}

    void table(const ConfigTable& t) {
        onPage(server_, t.address, t.page, [&] {
            DeviceAccess device(server_, t.address);
            // Sorted as pointers into t.entries, which leaves the table itself in file order; they
            // are valid because t outlives this call.
            std::vector<const ConfigEntry*> order;
            const ConfigEntry* protect = nullptr;
            for (const ConfigEntry& e : t.entries) {
                // Held out of the sorted list and written at the end, because a protecting value
                // written earlier would make the device refuse the entries after it.
                if (e.command->code == pmbus::kWriteProtect)
                    protect = &e;
                else
                    order.push_back(&e);
            }
            // The sort is stable, so entries of equal rank keep the order they have in the file.
            std::stable_sort(
                order.begin(), order.end(),
                [](const ConfigEntry* a, const ConfigEntry* b) { return rankOf(*a) < rankOf(*b); });
            // Writes need WRITE_PROTECT lifted; it ends as the file says, or as it was.
            const auto was = device.raw(pmbus::kWriteProtect);
            // No lift is needed if the device does not answer WRITE_PROTECT, if it already reads
            // 0, or if the table has no other entry to write.
            const bool lift = was && *was != 0 && !order.empty();
            if (lift) writeProtect(device, t, 0);
            for (const ConfigEntry* e : order) {
                // Catches everything, so that whatever stops the writes, the device does not keep
                // its protection lifted; the original exception then goes on to the caller.
                try {
                    write(device, t, *e);
                } catch (...) {
                    if (lift) restoreProtect(device, t, *was);
                    throw;
                }
            }
            // The file's own value wins over the earlier one. If the device was at 0x40, a file
            // without WRITE_PROTECT leaves it at 0x40, and a file that says 0x00 leaves it at
            // 0x00.
            if (protect)
                write(device, t, *protect);
            else if (lift)
                writeProtect(device, t, *was);
        });
    }
    const std::vector<std::string>& written() const { return written_; }

private:
    // Used for the temporary lift and its undoing. These writes are printed but not added to
    // written_, since they are not values of the file.
    void writeProtect(DeviceAccess& device, const ConfigTable& t, std::uint16_t level) {
        const std::string at = addressText(t.address) + " page " + std::to_string(t.page);
        ctx_.out() << (dryRun_ ? "would write " : "") << at << " WRITE_PROTECT " << hex(level)
                   << '\n';
        if (dryRun_) return;
        // An accepted write does not prove that the device kept the level, so it is read back. An
        // empty read compares unequal to any level and is reported as a refusal as well.
        if (!device.write(pmbusCommand(pmbus::kWriteProtect), level) ||
            device.raw(pmbus::kWriteProtect) != level) {
            throw BusError("config apply: WRITE_PROTECT " + hex(level) + " at " + at +
                           " was refused");
        }
    }
    void restoreProtect(DeviceAccess& device, const ConfigTable& t, std::uint16_t level) {
        try {
            writeProtect(device, t, level);
        } catch (const BusError&) {
            // The failure being reported comes first; the next verify shows WRITE_PROTECT.
        }
    }
    // Finds the word for one entry in one of three ways: raw as it stands, VOUT through setPoint,
    // the rest through encode. A dry run goes through the same conversion, so a value that cannot
    // be encoded stops it too.
    void write(DeviceAccess& device, const ConfigTable& t, const ConfigEntry& e) {
        const std::string name = addressText(t.address) + " page " + std::to_string(t.page) + " " +
                                 std::string(e.command->name);
        std::uint16_t word = e.raw.value_or(0);
        if (!e.raw && e.command->format == pmbus::DataFormat::Vout) {
            // The one set-point rule for every VOUT value; VOUT_MAX is written
            // already, so the set-points are held to the new one. A file's
            // values are rounded for reading, so the nearest step is written
            // without a note: the line shows its word.
            word = setPoint(device, name, e);
        } else if (!e.raw) {
            std::string why;
            const auto encoded = device.encode(*e.command, *e.value, why);
            if (!encoded) fail(name, entryText(e) + ": " + why);
            word = *encoded;
        }
        // The line shows the word beside a scaled value: 1.2 V at exponent -12 is 4915 steps,
        // shown as (0x1333). A raw entry already is its word.
        const std::string value =
            entryText(e) + (e.raw ? "" : " (" + rawText(*e.command, word) + ")");
        if (dryRun_) {
            ctx_.out() << "would write " << name << " " << value << '\n';
            written_.push_back(name);
            return;
        }
        if (!device.write(*e.command, word))
            fail(name, failedAt(server_, t.address, "write of " + value, Failed));
        const auto back = device.raw(*e.command);
        if (!back) fail(name, "its read back was refused");
        // Uses the same tolerance as verify, so a value accepted here also matches there as long
        // as the device keeps it. A device that limits the value to something further away is
        // caught at this point.
        if (!matches(device, e, *back))
            fail(name, "read back " + shown(device, *e.command, *back) + ", not " + value);
        ctx_.out() << name << " " << value << " ok\n";
        // Recorded after the read back has passed, so the entry that fails is named as the
        // stopping point and not in the list, though its word may have reached the device.
        written_.push_back(name);
    }
    std::uint16_t setPoint(DeviceAccess& device, const std::string& name, const ConfigEntry& e) {
        auto format = device.voutFormat();
        if (!format) fail(name, "the device gives no VOUT_MODE");
        // VOUT_MODE gives the exponent but not the sign. Whether the mantissa is signed depends on
        // the command: VOUT_TRIM can be negative, VOUT_COMMAND cannot.
        format->signedMantissa = e.command->signedMantissa;
        // Left empty for commands that VOUT_MAX does not bound, such as the limits, and also when
        // the device gives no VOUT_MAX.
        const std::optional<double> highest =
            pmbus::limitedByVoutMax(*e.command) ? device.value(pmbus::kVoutMax) : std::nullopt;
        const pmbus::SetPoint point = pmbus::planSetPoint(*e.value, *format, highest);
        // False means not forced, both for the test and for the reason given. At exponent -12, 1.2
        // V becomes 1.199951 V, a miss of about 0.004 %, far inside the 1 % allowed.
        if (!point.allowed(false)) fail(name, pmbus::refusalReason(point, false));
        return point.word;
    }
    // Being noreturn, it lets callers use an optional right after the check that calls it. The
    // names are listed in the order of writing, so a reader can tell how far the devices have
    // changed.
    [[noreturn]] void fail(const std::string& name, const std::string& why) {
        std::string text = "config apply stopped at " + name + ": " + why + "; written before it: ";
        if (written_.empty()) text += "none";
        for (std::size_t i = 0; i < written_.size(); ++i) text += (i ? ", " : "") + written_[i];
        throw BusError(text);
    }

    Context& ctx_;
    Ravlon& server_;
    bool dryRun_;
    // One "address page command" name per finished entry, gathered over all tables; a dry run
    // fills it with what it would have written.
    std::vector<std::string> written_;
};

int runApply(Context& ctx, const ApplyOptions& o) {
    const Config config = readConfigFile(ctx, o.file);
    std::size_t values = 0;
    for (const ConfigTable& t : config.tables) values += t.entries.size();
    // Asked after the file has parsed, so the count is known, and before the first write. A dry
    // run changes nothing and does not ask.
    if (!o.dryRun) ctx.confirm("apply " + std::to_string(values) + " values of " + o.file + "?");
    Applier applier(ctx, ctx.session().server(), o.dryRun);
    for (const ConfigTable& t : config.tables) applier.table(t);
    if (!o.dryRun)
        ctx.out() << "applied " << applier.written().size() << " values of " << o.file << '\n';
    return kExitOk;
}

}  // namespace

SavedTable readConfigTable(Ravlon& server, std::uint8_t address, std::uint8_t page) {
    SavedTable table{address, page, {}};
    onPage(server, address, page, [&] {
        DeviceAccess device(server, address);
        pmbus::FaultCleanup cleanup(server,
                                    address);  // the commands the device lacks set STATUS_CML
        // Walks the tool's command table and not the device's own list, so the entries come out in
        // table order and a command unknown to the table is not saved.
        for (const pmbus::Command& c : pmbus::commands()) {
            if (!isConfiguration(c)) continue;
            const auto word = device.raw(c);
            // No answer means that the device lacks the command, so it is left out and a later
            // apply does not try to write it.
            if (!word) continue;
            const std::string value = shown(device, c, *word);
            // TOML needs quotes around a value with a unit, as in "1.200 V", while 0x80 is a plain
            // TOML integer. The prefix test catches a scaled command that fell back to hex. The
            // entry keeps a pointer into the command table, which therefore has to stay in place.
            table.entries.push_back(
                {&c, scaled(c) && value.rfind("0x", 0) != 0 ? "\"" + value + "\"" : value});
        }
    });
    return table;
}

void addConfigCommands(CLI::App& app, Context& ctx) {
    CLI::App* config = app.add_subcommand(
        "config", "a device's configuration as a TOML file: save, apply, verify, diff");
    // Exactly one of the four must follow, so "ravlon config" alone is refused by the parser.
    config->require_subcommand(1);

    auto save = std::make_shared<SaveOptions>();
    CLI::App* s =
        config->add_subcommand("save", "read every writable configuration command into FILE");
    s->add_option("ADDR", save->address, "slave address (7-bit; 8-bit with --8bit)")->required();
    s->add_option("FILE", save->file, "the configuration file (comments in it are kept)")
        ->required();
    addPageOption(s, save->page);
    s->add_flag("--all-pages", save->allPages, "every page of the device");
    s->footer(R"(
Saves each writable byte and word command the device answers (limits,
responses, timing, VOUT set-points, ON_OFF_CONFIG, FREQUENCY_SWITCH, ...)
from the PMBus command table: values in their unit, raw ones in hex. The page
is the device's present one unless --page or --all-pages. Saving over a file
keeps its lines and comments and changes the values.

Examples:
  ravlon config save 0x5c rail.toml
  ravlon config save 0x5c --all-pages lab.toml)");
    onChosen(s, ctx, [&ctx, save] { return runSave(ctx, *save); });

    auto apply = std::make_shared<ApplyOptions>();
    CLI::App* a = config->add_subcommand("apply", "write FILE's values, each read back");
    a->add_option("FILE", apply->file, "the configuration file")->required();
    a->add_flag("--dry-run", apply->dryRun, "print what would be written, write nothing");
    a->footer(R"(
Order of writes on each device page: OPERATION first when the file turns the
output off; VOUT_MAX and VOUT_MIN; the limits, responses and timing; the VOUT
set-points; OPERATION last. WRITE_PROTECT is lifted for the writes and ends as
the file says (or as it was). Every VOUT value follows the set-point rule, none
forced: the nearest step of the format is written, a value it misses by more
than 1 % stops the apply, and so does a set-point (VOUT_COMMAND, the margins)
above VOUT_MAX; the limits may lie above it. Each value is read back and
compared within one step of its format. The first failure stops the apply; the error names what
was written before it. A real adapter asks first unless -y.

Examples:
  ravlon config apply rail.toml --dry-run
  ravlon --adapter hid config apply rail.toml)");
    onChosen(a, ctx, [&ctx, apply] { return runApply(ctx, *apply); });

    for (const bool verify : {true, false}) {
        // Made anew in each pass, so verify and diff have separate FILE values. The lambda copies
        // `verify`, since the loop variable is gone by the time the action runs.
        auto file = std::make_shared<std::string>();
        CLI::App* c = config->add_subcommand(
            verify ? "verify" : "diff",
            verify ? "compare the devices with FILE: exit 0 equal, 1 different"
                   : "the values where the devices differ from FILE");
        c->add_option("FILE", *file, "the configuration file")->required();
        c->footer(
            std::string(
                "\nExit status 0 when every value matches (within one step of its format), 1 when\n"
                "one differs; the differences as a table (--json: an object).\n\nExamples:\n  "
                "ravlon config ") +
            (verify ? "verify" : "diff") + " rail.toml");
        onChosen(c, ctx, [&ctx, file, verify] { return runCompare(ctx, *file, verify); });
    }
}

}  // namespace Korvane::Ravlon::cli
