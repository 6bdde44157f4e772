// ravlon.SimulatedAdapter and ravlon.PmbusDevice: the simulated adapter and
// its PMBus devices, for scripts and tests with no hardware.
#include <pybind11/chrono.h>
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "Bindings.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::python {

namespace {

// Turns a failed parse or load into a Python exception. A line of 0 means the failure belongs to
// no line of the text, as when a file cannot be read, and becomes OSError; otherwise the message
// gets the line as a prefix and is raised as ValueError.
[[noreturn]] void raiseParseError(const BoardParseError& error) {
    if (error.line == 0) {
        // The order matters: error_already_set picks up the exception pending in the interpreter,
        // so it has to be set before the throw.
        PyErr_SetString(PyExc_OSError, error.message.c_str());
        throw py::error_already_set();
    }
    throw py::value_error("board line " + std::to_string(error.line) + ": " + error.message);
}

// Shared by the constructor and load_board, so both report a bad board in the same way.
// raiseParseError does not return, so the dereference below is reached only when there is a board.
SimulatedBoard boardFromText(const std::string& text) {
    BoardParseError error;
    std::optional<SimulatedBoard> board = parseSimulatedBoard(text, &error);
    if (!board) raiseParseError(error);
    // A dereferenced optional is not moved implicitly on return; without std::move the whole board
    // would be copied.
    return std::move(*board);
}

// The range is checked on the integer, before the cast, because static_cast would also turn a
// number outside 0..3 into an AdapterPresence that matches no known case.
AdapterPresence presenceArg(std::int64_t value) {
    return static_cast<AdapterPresence>(checkedRange(value, "presence", 0, 3));
}

// Two lengths are accepted: 65 is the report id plus the 64 frame bytes, and 66 adds the spare
// byte that kHidReportSize also counts.
std::uint32_t reportLengthArg(std::int64_t value) {
    return static_cast<std::uint32_t>(checkedRange(value, "report_length", 65, 66));
}

// Counts arrive signed so that a negative one can be refused; cast directly, -1 would become
// 4294967295. The upper limit of one billion fits a 32-bit unsigned, so the cast loses nothing.
unsigned countArg(std::int64_t value, const char* what) {
    return static_cast<unsigned>(checkedRange(value, what, 0, 1'000'000'000));
}

// Common end of the constructor and from_file. The board is complete before this runs, so a bad
// board is reported ahead of a bad presence or report length. The result is a shared_ptr because
// that is the holder the class is bound with.
std::shared_ptr<SimulatedAdapter> makeAdapter(const SimulatedBoard& board, std::int64_t presence,
                                              std::int64_t reportLength) {
    return std::make_shared<SimulatedAdapter>(board, presenceArg(presence),
                                              reportLengthArg(reportLength));
}

void bindDevice(py::module_& m) {
    using D = PmbusDevice;
    py::class_<D, std::shared_ptr<D>> d(m, "PmbusDevice",
                                        "A simulated PMBus device on a SimulatedAdapter's bus.");
    d.def_property_readonly("address", &D::address, "The device's 8-bit address byte.");
    d.def_property_readonly("page_count", &D::pageCount);
    d.def_property(
        "page", &D::page, [](D& dev, std::int64_t p) { dev.setPage(checkedByte(p, "page")); },
        "The PAGE register.");
    const auto page = [](std::int64_t p) { return static_cast<unsigned>(checkedByte(p, "page")); };
    d.def(
        "value",
        [page](const D& dev, std::int64_t command, std::int64_t p) {
            return dev.value(checkedByte(command, "command"), page(p));
        },
        py::arg("command"), py::arg("page") = 0,
        "The value of a byte or word register, or None when the page has no such register.");
    d.def(
        "set_value",
        [page](D& dev, std::int64_t command, std::int64_t value, std::int64_t p) {
            return dev.setValue(checkedByte(command, "command"), checkedWord(value, "value"),
                                page(p));
        },
        py::arg("command"), py::arg("value"), py::arg("page") = 0,
        "Sets a byte or word register; False when it is not defined.");
    d.def(
        "block",
        [page](const D& dev, std::int64_t command, std::int64_t p) -> py::object {
            auto bytes = dev.block(checkedByte(command, "command"), page(p));
            if (!bytes) return py::none();
            return py::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        },
        py::arg("command"), py::arg("page") = 0, "The bytes of a block register, or None.");
    d.def(
        "set_block",
        [page](D& dev, std::int64_t command, py::handle data, std::int64_t p) {
            const ByteArgument bytes(data, "data");
            checkedRange(static_cast<std::int64_t>(bytes.bytes().size()), "len(data)", 0, 255);
            return dev.setBlock(checkedByte(command, "command"), bytes.bytes(), page(p));
        },
        py::arg("command"), py::arg("data"), py::arg("page") = 0, "Sets a block register's bytes.");
    d.def(
        "has",
        [page](const D& dev, std::int64_t code, std::int64_t p) {
            return dev.has(checkedWord(code, "code"), page(p));
        },
        py::arg("code"), py::arg("page") = 0, "True when the page defines the command.");
    const auto access = [](bool writable) {
        return writable ? Access::ReadWrite : Access::ReadOnly;
    };
    d.def(
        "define_byte",
        [access](D& dev, std::int64_t command, std::int64_t value, bool writable) {
            dev.defineByte(checkedByte(command, "command"), checkedByte(value, "value"),
                           access(writable));
        },
        py::arg("command"), py::arg("value"), py::arg("writable") = true,
        "Defines a byte register.");
    d.def(
        "define_word",
        [access](D& dev, std::int64_t command, std::int64_t value, bool writable) {
            dev.defineWord(checkedByte(command, "command"), checkedWord(value, "value"),
                           access(writable));
        },
        py::arg("command"), py::arg("value"), py::arg("writable") = true,
        "Defines a word register.");
    d.def(
        "define_block",
        [access](D& dev, std::int64_t command, py::handle data, bool writable) {
            const ByteArgument bytes(data, "data");
            checkedRange(static_cast<std::int64_t>(bytes.bytes().size()), "len(data)", 0, 255);
            dev.defineBlock(checkedByte(command, "command"), bytes.bytes(), access(writable));
        },
        py::arg("command"), py::arg("data"), py::arg("writable") = false,
        "Defines a block register.");
    d.def(
        "define_send_byte",
        [](D& dev, std::int64_t command) { dev.defineSendByte(checkedByte(command, "command")); },
        py::arg("command"), "Defines a Send Byte command.");
    d.def(
        "send_byte_count",
        [page](const D& dev, std::int64_t command, std::int64_t p) {
            return dev.sendByteCount(checkedByte(command, "command"), page(p));
        },
        py::arg("command"), py::arg("page") = 0, "How often a Send Byte command took effect.");
    d.def_property_readonly("writes_applied", &D::writesApplied);
    d.def_property_readonly("writes_discarded", &D::writesDiscarded,
                            "Writes discarded (bad PEC, cut short).");
    d.def(
        "linear11",
        [page](const D& dev, std::int64_t command, std::int64_t p) {
            return dev.linear11(checkedByte(command, "command"), page(p));
        },
        py::arg("command"), py::arg("page") = 0, "A word register read as LINEAR11, or None.");
    d.def(
        "set_linear11",
        [](D& dev, std::int64_t command, double value, std::int64_t p) {
            return dev.setLinear11(checkedByte(command, "command"), value,
                                   static_cast<int>(checkedRange(p, "page", -1, 255)));
        },
        py::arg("command"), py::arg("value"), py::arg("page") = -1,
        "Sets a word register to the LINEAR11 of value (page -1: every page).");
    d.def(
        "linear16",
        [page](const D& dev, std::int64_t command, std::int64_t p) {
            return dev.linear16(checkedByte(command, "command"), page(p));
        },
        py::arg("command"), py::arg("page") = 0,
        "A word register read as LINEAR16 with the page's VOUT_MODE exponent, or None.");
    d.def(
        "set_linear16",
        [page](D& dev, std::int64_t command, double value, std::int64_t p) {
            return dev.setLinear16(checkedByte(command, "command"), value, page(p));
        },
        py::arg("command"), py::arg("value"), py::arg("page") = 0,
        "Sets a word register to the LINEAR16 of value with the page's VOUT_MODE exponent.");
    d.def(
        "vout_exponent", [page](const D& dev, std::int64_t p) { return dev.voutExponent(page(p)); },
        py::arg("page") = 0, "The exponent N of the page's VOUT_MODE, or None.");
    d.def(
        "corrupt_next_pecs",
        [](D& dev, std::int64_t count) { dev.corruptNextPecs(countArg(count, "count")); },
        py::arg("count") = 1, "The next `count` PEC bytes the device sends are wrong.");
    d.def_property("answering", &D::answering, &D::setAnswering,
                   "False: the device NACKs its address, as if absent.");
    d.def_property("inverted_pec", &D::invertedPec, &D::setInvertedPec,
                   "True: the device sends and expects the complement of every PEC.");
}

void bindAdapter(py::module_& m) {
    using A = SimulatedAdapter;
    py::class_<A, UsbIo, std::shared_ptr<A>> a(
        m, "SimulatedAdapter",
        "A simulated bus adapter with simulated PMBus devices behind it. Pass it to "
        "ravlon.Ravlon or ravlon.SMBus in place of the hardware.");
    a.def(py::init([](std::optional<std::string> board, std::int64_t presence,
                      std::int64_t reportLength) {
              return makeAdapter(board ? boardFromText(*board) : defaultSimulatedBoard(), presence,
                                 reportLength);
          }),
          py::arg("board") = py::none(), py::kw_only(),
          py::arg("presence") = static_cast<std::int64_t>(AdapterPresence::Hid),
          py::arg("report_length") = static_cast<std::int64_t>(A::kDefaultReportLength),
          "SimulatedAdapter(board=None, *, presence=AdapterPresence.HID, report_length=65)\n\n"
          "`board` is the text of a board description (None: the ready board of "
          "default_board_text(); \"\": no devices). A board that does not parse raises "
          "ValueError naming the line.");
    a.def_static(
        "from_file",
        [](const std::string& path, std::int64_t presence, std::int64_t reportLength) {
            BoardParseError error;
            std::optional<SimulatedBoard> board = loadSimulatedBoardFile(path, &error);
            if (!board) raiseParseError(error);
            return makeAdapter(*board, presence, reportLength);
        },
        py::arg("path"), py::kw_only(),
        py::arg("presence") = static_cast<std::int64_t>(AdapterPresence::Hid),
        py::arg("report_length") = static_cast<std::int64_t>(A::kDefaultReportLength),
        "A simulated adapter with the board described in the file at `path` "
        "(OSError when it cannot be read, ValueError when it does not parse).");

    a.def_property(
        "presence",
        [](const A& sim) { return adapterPresenceEnum().member(static_cast<int>(sim.presence())); },
        [](A& sim, std::int64_t p) { sim.setPresence(presenceArg(p)); },
        "Which adapters the simulated USB layer presents.");
    a.def("set_unplugged", &A::setUnplugged, py::arg("unplugged") = true,
          "Unplugged: opens fail, writes and reads move no byte.");
    a.def_property_readonly("open_handles", &A::openHandles);
    a.def("set_identity", &A::setIdentity, py::arg("name"), py::arg("serial_number"),
          "The name (its product string) and serial number its entries of adapters() show.");
    a.def(
        "device",
        [](const A& sim, std::int64_t address) {
            return sim.pmbusDevice(checkedByte(address, "address"));
        },
        py::arg("address"), "The PMBus device at the 8-bit address, or None.");
    a.def(
        "add_device",
        [](A& sim, std::int64_t address, std::int64_t pages) {
            return sim.addPmbusDevice(checkedByte(address, "address"),
                                      static_cast<unsigned>(checkedRange(pages, "pages", 1, 255)));
        },
        py::arg("address"), py::arg("pages") = 1,
        "Attaches a new PMBus device (no registers yet) and returns it.");
    a.def(
        "detach",
        [](A& sim, std::int64_t address) { return sim.detach(checkedByte(address, "address")); },
        py::arg("address"), "Removes the device at the address; False when none was there.");
    a.def(
        "load_board", [](A& sim, const std::string& text) { sim.loadBoard(boardFromText(text)); },
        py::arg("board"), "Attaches the devices of a board description.");
    a.def_property("firmware_version", &A::firmwareVersion, [](A& sim, std::int64_t v) {
        sim.setFirmwareVersion(checkedByte(v, "firmware_version"));
    });
    a.def_property("parallel_port", &A::parallelPort, [](A& sim, std::int64_t v) {
        sim.setParallelPort(checkedWord(v, "parallel_port"));
    });

    // Fault injection.
    a.def(
        "set_stale_answers",
        [](A& sim, std::int64_t n) { sim.setStaleAnswers(countArg(n, "count")); }, py::arg("count"),
        "Answers with the previous sequence number before every answer.");
    a.def(
        "set_busy_answers",
        [](A& sim, std::int64_t n) { sim.setBusyAnswers(countArg(n, "count")); }, py::arg("count"),
        "Busy reports before every answer (many: the host times out).");
    a.def(
        "drop_next_answers",
        [](A& sim, std::int64_t n) { sim.dropNextAnswers(countArg(n, "count")); },
        py::arg("count") = 1, "The next `count` frames are lost: not executed, never answered.");
    a.def(
        "shorten_next_writes",
        [](A& sim, std::int64_t n) { sim.shortenNextWrites(countArg(n, "count")); },
        py::arg("count") = 1, "The next `count` writes report one byte fewer; not executed.");
    a.def(
        "shorten_next_reads",
        [](A& sim, std::int64_t n) { sim.shortenNextReads(countArg(n, "count")); },
        py::arg("count") = 1, "The next `count` reads deliver one byte fewer than the report.");
    a.def(
        "set_frame_delay",
        [](A& sim, double seconds) {
            if (!(seconds >= 0 && seconds <= 60)) throw py::value_error("seconds must be in 0..60");
            sim.setFrameDelay(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
        },
        py::arg("seconds"), "Each frame waits this long before it executes.");
    a.def("clear_faults", &A::clearFaults, "Clears every adapter fault.");

    // Bus state and transcript.
    a.def_property_readonly("bus_held", &A::busHeld, "True while a transaction holds the bus.");
    a.def("enable_transcript", &A::enableTranscript, py::arg("on") = true,
          "Records bus events in I2C notation, one line per STOP, e.g. "
          "\"S B0 W A 20 A Sr B1 R A 12 A 34 N P\".");
    a.def("transcript", &A::transcript, "The bus events recorded since the last clear.");
    a.def("clear_transcript", &A::clearTranscript, "Forgets the events recorded so far.");
    a.def_property_readonly("frames_executed", &A::framesExecuted);
}

}  // namespace

void bindSimulator(py::module_& m) {
    bindDevice(m);
    bindAdapter(m);
    m.def(
        "default_board_text", [] { return std::string(defaultSimulatedBoardText()); },
        "The board description of the ready simulated board.");
}

}  // namespace Korvane::Ravlon::python
