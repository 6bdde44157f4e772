/*
 * Builds the Python side's enum types, checks and converts arguments, and assembles the extension
 * module. The enum accessors hand out objects that are empty until bindEnums fills them through
 * IntEnumType::create; after that, member() turns C++ values into Python members. The argument
 * helpers report bad input by throwing pybind11 exceptions, and the two buffer classes expose
 * Python memory as spans that are valid only while the object lives. Everything here touches
 * Python objects and needs the GIL.
 */
#include "Bindings.h"

#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "ravlon/TransactionKinds.h"

namespace Korvane::Ravlon::python {

// Calls Python's IntEnum with (name, value) pairs, then fills a table indexed by value - lowest.
// The table of members must not be empty, since front() is read first. Nothing of the span is
// kept, so a caller may pass a temporary vector.
void IntEnumType::create(py::module_& module, const char* name, std::span<const Member> members,
                         const char* doc) {
    py::list pairs;
    std::int32_t lowest = members.front().value;
    std::int32_t highest = lowest;
    for (const Member& m : members) {
        pairs.append(py::make_tuple(m.name, m.value));
        lowest = std::min(lowest, m.value);
        highest = std::max(highest, m.value);
    }
    py::object type = py::module_::import("enum").attr("IntEnum")(
        name, pairs, py::arg("module") = module.attr("__name__"));
    type.attr("__doc__") = doc;
    module.attr(name) = type;
    lowest_ = lowest;
    // One slot for each value from lowest to highest, gaps included: values 2, 3 and 5 give four
    // slots, and the one for 4 stays a null handle. The size follows the spread of the values, so
    // a table with far-apart values would be costly.
    byValue_.assign(static_cast<std::size_t>(highest - lowest + 1), py::handle());
    for (const Member& m : members) {
        // Calling the type with a value returns its existing member. release() gives up the owning
        // wrapper without dropping the reference, which keeps the member alive for the bare handle
        // in the table.
        byValue_[static_cast<std::size_t>(m.value - lowest)] = type(m.value).release();
    }
    type_ = type.release();
}

py::object IntEnumType::member(std::int32_t value) const {
    // Subtracted in 64 bits, so that no pair of 32-bit values can overflow. A value below the
    // lowest gives a negative index, which the test refuses.
    const std::int64_t at = static_cast<std::int64_t>(value) - lowest_;
    if (at >= 0 && at < static_cast<std::int64_t>(byValue_.size()) && byValue_[at]) {
        return py::reinterpret_borrow<py::object>(byValue_[at]);
    }
    // Reached for values outside the table, for gaps in it, and for every value while create has
    // not yet run.
    return py::int_(value);
}

// The enum types live as long as the process: the module is never unloaded,
// and members handed out must stay valid until the interpreter ends.
IntEnumType& statusEnum() {
    static auto* type = new IntEnumType;
    return *type;
}
IntEnumType& busProtocolEnum() {
    static auto* type = new IntEnumType;
    return *type;
}
IntEnumType& adapterPresenceEnum() {
    static auto* type = new IntEnumType;
    return *type;
}

std::int64_t checkedRange(std::int64_t value, const char* what, std::int64_t low,
                          std::int64_t high) {
    // Both bounds are inclusive. The value is returned unchanged, which lets the inline wrappers
    // in the header narrow it without loss.
    if (value < low || value > high) {
        throw py::value_error(std::string(what) + " must be in " + std::to_string(low) + ".." +
                              std::to_string(high) + ", got " + std::to_string(value));
    }
    return value;
}

// An int argument (or an object with __index__) in [low, high]: TypeError for
// other types, ValueError out of range, both naming the argument.
std::int64_t integerArg(py::handle value, const char* what, std::int64_t low, std::int64_t high) {
    // bool is a subclass of int in Python, so it is excluded by name; otherwise True would pass as
    // 1. Exact ints are handled here, and an int that is out of range falls through to the
    // ValueError at the end.
    if (PyBool_Check(value.ptr()) == 0 && PyLong_CheckExact(value.ptr()) != 0) {
        int overflow = 0;
        // An int beyond 64 bits sets the overflow flag instead of raising, so it too ends in the
        // range error and not in Python's OverflowError.
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow == 0 && v >= low && v <= high) return v;
    } else if (PyBool_Check(value.ptr()) != 0 || PyIndex_Check(value.ptr()) == 0) {
        throw py::type_error(std::string(what) + " must be an int, not " +
                             Py_TYPE(value.ptr())->tp_name);
    } else {
        // Other objects with __index__ are converted to an int first and then checked by the same
        // rules. An exception raised inside __index__ itself is passed on.
        const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
        if (!index) throw py::error_already_set();
        return integerArg(index, what, low, high);
    }
    char range[64];
    std::snprintf(range, sizeof range, " must be in 0x%llx..0x%llx, got ",
                  static_cast<long long>(low), static_cast<long long>(high));
    // The value is printed through Python's str because it may be too large for any C++ integer
    // type.
    throw py::value_error(std::string(what) + range + py::str(value).cast<std::string>());
}

ByteArgument::ByteArgument(py::handle object, const char* what) {
    // Tested ahead of the conversion below, so that the error names the argument.
    if (PyUnicode_Check(object.ptr())) {
        throw py::type_error(std::string(what) + ": bytes or a sequence of ints expected, not str");
    }
    if (PyObject_CheckBuffer(object.ptr()) == 0) {
        // A list or other iterable of ints: bytes() checks each item.
        PyObject* made = PyBytes_FromObject(object.ptr());
        if (made == nullptr) throw py::error_already_set();
        // `object` is only a borrowed handle, so converted_ has to own the new bytes object while
        // the view points into it.
        converted_ = py::reinterpret_steal<py::object>(made);
        object = converted_;
    }
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
        throw py::error_already_set();
    }
    held_ = true;
    if (view_.itemsize != 1) {
        throw py::type_error(std::string(what) + ": a buffer of single bytes is required");
    }
    bytes_ = {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
}

// The body runs before the members are destroyed, so the buffer is given back while converted_
// still owns its object.
ByteArgument::~ByteArgument() {
    if (held_) PyBuffer_Release(&view_);
}

WordArray::WordArray(py::handle object, const char* what) {
    const std::string message = std::string(what) +
                                ": a writable contiguous buffer of unsigned 32-bit items "
                                "(such as array.array('I')) is required";
    if (PyObject_GetBuffer(object.ptr(), &view_,
                           PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
        // The failed request left a Python exception pending. It is cleared so that the TypeError
        // naming the argument takes its place.
        PyErr_Clear();
        throw py::type_error(message);
    }
    const char* format = view_.format != nullptr ? view_.format : "B";
    // Skips a native or little-endian prefix, so "<I" is read as "I". A big-endian ">I" keeps its
    // prefix and fails the comparison below.
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    // The item size is tested as well because a native "L" is 4 bytes on some platforms and 8 on
    // others; only the 4-byte one fits the span.
    const bool unsigned32 =
        view_.itemsize == 4 && (std::strcmp(format, "I") == 0 || std::strcmp(format, "L") == 0);
    if (!unsigned32) {
        // A constructor that throws gets no destructor call, so the buffer must be released here
        // or its owner would stay locked.
        PyBuffer_Release(&view_);
        throw py::type_error(message);
    }
    // view_.len counts bytes, not items: 12 bytes make 3 words.
    words_ = {static_cast<std::uint32_t*>(view_.buf), static_cast<std::size_t>(view_.len / 4)};
}

WordArray::~WordArray() { PyBuffer_Release(&view_); }

namespace {

constexpr IntEnumType::Member kPresenceMembers[] = {
    {"NONE", static_cast<std::int32_t>(AdapterPresence::None)},
    {"HID", static_cast<std::int32_t>(AdapterPresence::Hid)},
    {"LEGACY", static_cast<std::int32_t>(AdapterPresence::Legacy)},
    {"BOTH", static_cast<std::int32_t>(AdapterPresence::Both)},
};

}  // namespace

void bindEnums(py::module_& m) {
    // The names are the library's own.
    std::vector<IntEnumType::Member> statuses;
    // This list decides which statuses become members. A status that is added to the library but
    // not here reaches Python as a plain int.
    for (const Status s : {Successful, Timeout, Failed, NoUSB, NoChip, Bundle, BadPEC, Busy}) {
        statuses.push_back({statusName(s), s});
    }
    statusEnum().create(m, "Status", statuses,
                        "Result of every library operation (0 is Successful).");
    std::vector<IntEnumType::Member> kinds;
    for (const TransactionKindInfo& kind : transactionKinds())
        kinds.push_back({kind.name, kind.protocol});
    busProtocolEnum().create(m, "BusProtocol", kinds,
                             "Bus transaction kinds of the register operations.");
    py::class_<TransactionKindInfo>(m, "TransactionKind",
                                    "What a bus transaction kind does (the library's kind table).")
        .def_property_readonly(
            "protocol",
            [](const TransactionKindInfo& k) { return busProtocolEnum().member(k.protocol); })
        .def_readonly("name", &TransactionKindInfo::name)
        .def_readonly("resultBytes", &TransactionKindInfo::resultBytes,
                      "Value bytes a read of this kind yields; 0: reads no value.")
        .def_readonly("dataBytes", &TransactionKindInfo::dataBytes,
                      "Data bytes a write of this kind carries; -1: not a register write.")
        .def_readonly("sendsCommand", &TransactionKindInfo::sendsCommand)
        .def_readonly("wideCommand", &TransactionKindInfo::wideCommand)
        .def_readonly("pagePlus", &TransactionKindInfo::pagePlus)
        .def_readonly("withPec", &TransactionKindInfo::withPec)
        .def_readonly("batchable", &TransactionKindInfo::batchable)
        .def_readonly("reads", &TransactionKindInfo::reads)
        .def_readonly("writes", &TransactionKindInfo::writes)
        .def_property_readonly(
            "counterpart",
            [](const TransactionKindInfo& k) { return busProtocolEnum().member(k.counterpart); },
            "The same transaction with PEC for a plain kind, plain for a PEC kind.");
    m.def(
        "transactionKinds",
        [] {
            py::list all;
            for (const TransactionKindInfo& k : transactionKinds()) {
                // Wraps a pointer to the table entry without copying or owning it, so the entry
                // has to outlive the Python object.
                all.append(py::cast(&k, py::return_value_policy::reference));
            }
            return all;
        },
        "One TransactionKind per BusProtocol value, in value order.");
    adapterPresenceEnum().create(m, "AdapterPresence", kPresenceMembers,
                                 "Which adapters a simulated USB layer presents.");
}

}  // namespace Korvane::Ravlon::python

PYBIND11_MODULE(_ravlon, m) {
    using namespace Korvane::Ravlon::python;
    m.doc() = "Bindings of the Ravlon library; use the package `ravlon`.";
    // Runs first so that the enum types exist before the other bind functions, which could
    // otherwise get plain ints from member().
    bindEnums(m);
    bindConverter(m);
    bindServer(m);
    bindSimulator(m);
    bindPmbus(m);
    bindFaults(m);
    bindConsole(m);
    bindSmbus(m);
}
