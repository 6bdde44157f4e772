// The library's reasons of failure (ravlon.BusFault) and their errno, which
// ravlon.SMBus raises and scripts compare with errno.ENXIO and the like.
#include <cerrno>
#include <string>
#include <vector>

#include "Bindings.h"
#include "ravlon/BusFaults.h"
#include "ravlon/FaultCleanup.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::python {

namespace {

namespace pm = pmbus;

// The members are named by the reasons' short names in capitals
// (ADDRESS_NACK, ...): the enumerators' own names include None.
std::vector<std::string>& memberNames() {
    // The vector is allocated once and not deleted, so the c_str() pointers that bindFaults takes
    // from it hold until the process ends, through static destruction as well.
    static auto* names = new std::vector<std::string>;
    return *names;
}

// The bounds are the table's own rows: with 12 rows, the range handed to integerArg is 0 to 11.
// The check comes before the cast, so no index beyond the table gets to busFaultInfo.
pm::BusFault faultArg(py::handle fault) {
    const auto value =
        integerArg(fault, "fault", 0, static_cast<std::int64_t>(pm::busFaults().size()) - 1);
    return static_cast<pm::BusFault>(value);
}

}  // namespace

IntEnumType& busFaultEnum() {
    static auto* type = new IntEnumType;
    return *type;
}

namespace {

int pythonErrno(pm::BusFault fault) {
    // Python's own errno values (they differ from the C library's on some
    // platforms), by the name Linux uses; EIO where Python has none.
    const py::module_ codes = py::module_::import("errno");
    const std::string name(pm::busFaultInfo(fault).errnoName);
    if (name.empty()) return 0;
    return py::getattr(codes, name.c_str(), codes.attr("EIO")).cast<int>();
}

}  // namespace

// Makes the exception without raising it, so that bus_error can hand it to a script and
// raiseBusFault can throw it. For ETIMEDOUT and the operation "read" on Linux the message is
// "Connection timed out: read (reason)", the reason being the text of the fault's row.
py::object busError(pm::BusFault fault, const std::string& what) {
    const int code = pythonErrno(fault);
    const std::string strerror =
        py::module_::import("os").attr("strerror")(code).cast<std::string>();
    const std::string message =
        strerror + ": " + what + " (" + std::string(pm::busFaultInfo(fault).text) + ")";
    // The two-argument call matters: given an errno and a message, OSError sets errno and strerror
    // and returns the fitting subclass; with one argument it does neither. PyExc_OSError belongs
    // to the interpreter, so it is borrowed, and py::object adds the reference it will later drop.
    return py::reinterpret_borrow<py::object>(PyExc_OSError)(code, message);
}

void raiseBusFault(pm::BusFault fault, const std::string& what) {
    // OSError picks its subclass by errno (TimeoutError for ETIMEDOUT, ...):
    // the error is raised as the type it was made.
    const py::object error = busError(fault, what);
    // The error must be pending before the throw, as error_already_set fetches it from the
    // interpreter on construction. PyErr_SetObject takes references of its own, so `error` may
    // release its one while the stack unwinds.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void bindFaults(py::module_& m) {
    std::vector<IntEnumType::Member> members;
    for (const pm::BusFaultInfo& info : pm::busFaults()) {
        std::string name(info.name);
        // Shifts a to z alone, whatever the locale: 'd' is 100 - 97 + 65 = 68, 'D'; underscores
        // and digits stay.
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        memberNames().push_back(std::move(name));
    }
    // A second loop, once the names are complete: push_back may move the strings to new storage,
    // and a short string can keep its characters inside itself, so a pointer taken in the first
    // loop could dangle. The value is the row's position, which faultArg casts back, so the
    // table's rows must stand in the enumerators' order.
    for (std::size_t i = 0; i < memberNames().size(); ++i) {
        members.push_back({memberNames()[i].c_str(), static_cast<std::int32_t>(i)});
    }
    busFaultEnum().create(
        m, "BusFault", members,
        "Why a bus operation failed; bus_fault_info() gives its errno and words.");
    // Holds until bindFaults returns, so the functions and methods defined below show just the
    // signatures written in their docstrings.
    py::options options;
    options.disable_function_signatures();
    m.def(
        "bus_fault_info",
        [](py::handle fault) {
            const pm::BusFaultInfo& info = pm::busFaultInfo(faultArg(fault));
            py::dict d;
            d["name"] = std::string(info.name);
            d["errno"] = pythonErrno(info.fault);
            d["errno_name"] = std::string(info.errnoName);
            d["text"] = std::string(info.text);
            return d;
        },
        py::arg("fault"),
        "bus_fault_info(fault: BusFault) -> Dict[str, Union[str, int]]\n\n"
        "The reason's short name, its errno (Python's value) and errno name, and its sentence.");
    m.def(
        "bus_error",
        [](py::handle fault, const std::string& what) { return busError(faultArg(fault), what); },
        py::arg("fault"), py::arg("what"),
        "bus_error(fault: BusFault, what: str) -> OSError\n\n"
        "The OSError a failed transfer raises: the fault's errno, \"<strerror>: <what> "
        "(<reason>)\".");
    m.def(
        "bus_fault_of",
        [](py::handle status) {
            const auto s = static_cast<Status>(integerArg(status, "status", INT32_MIN, INT32_MAX));
            return busFaultEnum().member(static_cast<std::int32_t>(pm::busFaultOf(s)));
        },
        py::arg("status"),
        "bus_fault_of(status: Status) -> BusFault\n\nThe reason a Status stands for, without a "
        "probe.");
    m.def(
        "diagnose_failure",
        [](Ravlon& server, py::handle status, py::handle slave) {
            const auto s = static_cast<Status>(integerArg(status, "status", INT32_MIN, INT32_MAX));
            const auto address =
                static_cast<std::uint32_t>(integerArg(slave, "uSlaveAddr", 0, 0xFF));
            pm::BusFault fault;
            {
                // The probe may wait on the adapter, so other Python threads run meanwhile. The
                // arguments are converted before this block and the enum member is made after it,
                // since both steps touch Python objects; `fault` stands outside to carry the
                // result across.
                py::gil_scoped_release nogil;
                fault = pm::diagnoseFailure(server, s, address);
            }
            return busFaultEnum().member(static_cast<std::int32_t>(fault));
        },
        py::arg("server"), py::arg("status"), py::arg("uSlaveAddr"),
        "diagnose_failure(server: Ravlon, status: Status, uSlaveAddr: int) -> BusFault\n\n"
        "Why an operation on the 8-bit address uSlaveAddr failed: the status behind a Failed, "
        "and where that is a plain failure, a firmware read (no answer: the adapter went away) "
        "and a quick write to the address (no acknowledge: no device there).");
    m.def(
        "probe_failure",
        [](Ravlon& server, py::handle slave) {
            const auto address =
                static_cast<std::uint32_t>(integerArg(slave, "uSlaveAddr", 0, 0xFF));
            pm::BusFault fault;
            {
                py::gil_scoped_release nogil;
                fault = pm::probeFailure(server, address);
            }
            return busFaultEnum().member(static_cast<std::int32_t>(fault));
        },
        py::arg("server"), py::arg("uSlaveAddr"),
        "probe_failure(server: Ravlon, uSlaveAddr: int) -> BusFault\n\n"
        "The probe of diagnose_failure alone, for a plain failure (a public builder's Failed).");

    py::class_<pm::FaultCleanup>(
        m, "FaultCleanup",
        "Clears the STATUS_CML flags that probing set, where the status was clear before:\n\n"
        "    with ravlon.FaultCleanup(server, 0xB0):\n"
        "        ...  # reads of commands the device may lack\n\n"
        "On leaving, CLEAR_FAULTS is sent where the status read clear at the start and "
        "now shows CML flags alone.")
        .def(py::init([](Ravlon& server, py::handle slave) {
                 const auto address =
                     static_cast<std::uint32_t>(integerArg(slave, "uSlaveAddr", 0, 0xFF));
                 // The status read happens in the constructor, without the GIL; the lock is back
                 // before pybind11 stores the object. keep_alive<1, 2> keeps the server alive as
                 // long as the cleanup object, because finish() still needs it to reach the bus.
                 py::gil_scoped_release nogil;
                 return std::make_unique<pm::FaultCleanup>(server, address);
             }),
             py::arg("server"), py::arg("uSlaveAddr"), py::keep_alive<1, 2>(),
             "__init__(self, server: Ravlon, uSlaveAddr: int) -> None\n\n"
             "Reads the status of the device at the 8-bit address byte.")
        .def_property_readonly("status_was_clear", &pm::FaultCleanup::statusWasClear,
                               "Whether the status read clear at the start.")
        .def(
            "finish",
            [](pm::FaultCleanup& c) {
                py::gil_scoped_release nogil;
                return c.finish();
            },
            "finish(self) -> bool\n\nSends CLEAR_FAULTS where it is due (once); True when it did.")
        .def(
            "__enter__", [](py::object self) { return self; }, "__enter__(self) -> FaultCleanup")
        .def(
            "__exit__",
            [](pm::FaultCleanup& c, py::handle, py::handle, py::handle) {
                // The result is dropped and None returned, which Python takes as false: an
                // exception raised in the with block goes on to the script after finish() has run.
                py::gil_scoped_release nogil;
                (void)c.finish();
            },
            py::arg("exc_type"), py::arg("exc"), py::arg("tb"),
            "__exit__(self, exc_type: object, exc: object, tb: object) -> None");
}

}  // namespace Korvane::Ravlon::python
