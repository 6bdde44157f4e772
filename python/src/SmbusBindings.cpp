// ravlon._ravlon._SMBusCore: the register transfers of ravlon.SMBus, in C++
// so that a read from Python costs little more than the read itself. The
// Python class SMBus derives from it and adds opening, blocks and batches.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "Bindings.h"
#include "ravlon/BusFaults.h"
#include "ravlon/Ravlon.h"
#include "ravlon/TransactionKinds.h"

namespace Korvane::Ravlon::python {

namespace {

// An int argument as smbus2 takes one: an int, an object with __index__
// (numpy's integers), or a bool (True is 1).
std::int64_t smbusInteger(py::handle value, const char* what, std::int64_t low, std::int64_t high) {
    if (PyBool_Check(value.ptr()) != 0)
        return integerArg(py::int_(value.ptr() == Py_True ? 1 : 0), what, low, high);
    return integerArg(value, what, low, high);
}

// The transaction kind of each transfer, plain and with PEC (its counterpart
// in the library's kind table).
struct Kinds {
    BusProtocol plain;
    BusProtocol pec;
    // The lookup result is dereferenced directly, so the kind must be in the library's table and
    // have a counterpart there. The constants below are built while the module loads, so no
    // transfer has to search the table.
    explicit Kinds(BusProtocol kind) : plain(kind), pec(findTransactionKind(kind)->counterpart) {}
};
const Kinds kReceiveByte{ReceiveByte};
const Kinds kSendByte{SendByte};
// One entry serves both directions: read() passes it to get_Data and write() to put_Data, and that
// call decides which way the byte goes.
const Kinds kByte{ReadWriteByte};
const Kinds kWord{ReadWriteWord};

class SmbusCore {
public:
    py::object server() const {
        if (raw_ == nullptr) throw py::value_error("the bus is closed");
        return server_;
    }
    void attach(py::object server) {
        Ravlon* raw = server.cast<Ravlon*>();
        raw->setPecOption(pec_ ? 1 : 0);
        server_ = std::move(server);
        raw_ = raw;
    }
    // Closing drops the PEC setting, as closing an i2c-dev bus does.
    py::object detach() {
        py::object was = server_;
        if (raw_ != nullptr) {
            pec_ = false;
            pecValue_ = py::int_(0);
        }
        server_ = py::none();
        raw_ = nullptr;
        return was;
    }

    // What was set, as int() makes it (True reads back as 1); non-zero is on.
    py::int_ pec() const { return pecValue_; }
    void setPec(py::handle enable) {
        py::int_ value(py::reinterpret_borrow<py::object>(enable));
        pec_ = PyObject_IsTrue(value.ptr()) == 1;
        pecValue_ = std::move(value);
        if (raw_ != nullptr) raw_->setPecOption(pec_ ? 1 : 0);
    }

    // The 7-bit address of the last transfer (None before the first).
    py::object lastAddress() const { return lastAddress_; }
    void setLastAddress(py::object address) { lastAddress_ = std::move(address); }

    std::uint32_t read(const Kinds& kinds, py::handle i2cAddr, std::uint32_t command,
                       const char* what) {
        const py::object keep = server_;  // a close() on another thread leaves this server alive
        Ravlon& r = open();
        const auto slave = address(i2cAddr);
        std::uint32_t value = 0;
        Status s;
        {
            py::gil_scoped_release nogil;
            s = r.get_Data(pec_ ? kinds.pec : kinds.plain, command, slave, value);
        }
        if (s != Successful) fail(r, s, what, slave);
        return value;
    }

    void write(const Kinds& kinds, py::handle i2cAddr, std::uint32_t command, std::uint32_t value,
               const char* what) {
        // As in read(), this reference keeps the server alive if _detach drops the other one
        // during the transfer. It is declared outside the inner block so that it is released with
        // the GIL held.
        const py::object keep = server_;
        Ravlon& r = open();
        const auto slave = address(i2cAddr);
        Status s;
        {
            py::gil_scoped_release nogil;
            s = r.put_Data(pec_ ? kinds.pec : kinds.plain, command, slave, value, false, 0);
        }
        if (s != Successful) fail(r, s, what, slave);
    }

    // The block process call by the public builder; with PEC the byte after
    // the answer is handed back too (the builder fetches it unchecked).
    py::tuple blockProcessCall(std::uint32_t slave, std::uint32_t command, const py::bytes& data) {
        const py::object keep = server_;
        Ravlon& r = open();
        const std::string written = data;
        std::array<std::uint8_t, 256> buffer{};
        std::copy(written.begin(), written.end(), buffer.begin());
        auto count = static_cast<std::int32_t>(written.size());
        Status s;
        {
            py::gil_scoped_release nogil;
            s = pec_ ? r.buildWriteBlockReadBlockHIDwithPEC(static_cast<std::uint16_t>(command),
                                                            static_cast<std::uint16_t>(slave),
                                                            count, buffer, false)
                     : r.buildWriteBlockReadBlockHID(static_cast<std::uint16_t>(command),
                                                     static_cast<std::uint16_t>(slave), count,
                                                     buffer, false);
        }
        const auto n = s == Successful ? static_cast<std::size_t>(count) : 0;
        const py::bytes answer(reinterpret_cast<const char*>(buffer.data()), n);
        return py::make_tuple(statusEnum().member(s), answer,
                              pec_ && s == Successful ? py::int_(buffer[n]) : py::int_(-1));
    }

private:
    Ravlon& open() const {
        if (raw_ == nullptr) throw py::value_error("the bus is closed");
        return *raw_;
    }
    std::uint32_t address(py::handle i2cAddr) {
        const auto seven = smbusInteger(i2cAddr, "i2c_addr", 0, 0x7F);
        lastAddress_ = py::int_(seven);
        return static_cast<std::uint32_t>(seven) << 1;
    }
    // OSError with the errno of the reason the transfer failed (a missing
    // device told from a refused byte by the diagnosis' probe).
    [[noreturn]] static void fail(Ravlon& r, Status s, const char* what, std::uint32_t slave) {
        pmbus::BusFault fault;
        {
            py::gil_scoped_release nogil;
            fault = pmbus::diagnoseFailure(r, s, slave);
        }
        char where[16];
        std::snprintf(where, sizeof where, " at 0x%02x", static_cast<unsigned>(slave >> 1));
        // A wait for another process names that process, as Python's own calls do.
        const std::string holder = fault == pmbus::BusFault::AdapterBusy
                                       ? ": adapter " + describeHolder(r.lastLockHolder())
                                       : std::string();
        raiseBusFault(fault, std::string(what) + holder + where);
    }

    py::object server_ = py::none();
    Ravlon* raw_ = nullptr;
    bool pec_ = false;
    py::int_ pecValue_ = py::int_(0);
    py::object lastAddress_ = py::none();
};

std::uint32_t byteArg(py::handle v, const char* what) {
    return static_cast<std::uint32_t>(smbusInteger(v, what, 0, 0xFF));
}

}  // namespace

void bindSmbus(py::module_& m) {
    // The arguments are taken as Python objects and checked here; the
    // signatures written below say what they are, for help() and editors.
    py::options options;
    options.disable_function_signatures();
    py::class_<SmbusCore> c(m, "_SMBusCore", "The register transfers of ravlon.SMBus.");
    c.def(py::init<>(), "__init__(self) -> None");
    c.def_property_readonly("server", &SmbusCore::server,
                            "The underlying Ravlon server object (ValueError when closed).");
    c.def("_attach", &SmbusCore::attach, py::arg("server"),
          "_attach(self, server: Ravlon) -> None\n\nTakes an opened server object.");
    c.def("_detach", &SmbusCore::detach,
          "_detach(self) -> Optional[Ravlon]\n\nGives the server object back; the bus is closed.");
    c.def(
        "_block_process_call",
        [](SmbusCore& b, std::uint32_t slave, std::uint32_t command, const py::bytes& data) {
            return b.blockProcessCall(slave, command, data);
        },
        py::arg("slave"), py::arg("command"), py::arg("data"),
        "_block_process_call(self, slave: int, command: int, data: bytes) -> Tuple[Status, bytes, "
        "int]\n\n"
        "The builder's call; with PEC on, the PEC byte received (unchecked), else -1.");
    c.def_property(
        "pec", &SmbusCore::pec, &SmbusCore::setPec,
        "What was set, as int() makes it (True reads 1): non-zero, every transfer carries a PEC "
        "and every read is checked. 0 after close().");
    c.def_property("address", &SmbusCore::lastAddress, &SmbusCore::setLastAddress,
                   "The 7-bit address of the last transfer; None before the first.");
    const auto force = py::arg("force") = py::none();
    c.def(
        "read_byte",
        [](SmbusCore& b, py::handle i2c_addr, py::handle) {
            return b.read(kReceiveByte, i2c_addr, 0, "read_byte");
        },
        py::arg("i2c_addr"), force,
        "read_byte(self, i2c_addr, force=None)\n--\n\nReceive Byte: reads one byte from the "
        "device, with no command code.");
    c.def(
        "write_byte",
        [](SmbusCore& b, py::handle i2c_addr, py::handle value, py::handle) {
            b.write(kSendByte, i2c_addr, byteArg(value, "value"), 0, "write_byte");
        },
        py::arg("i2c_addr"), py::arg("value"), force,
        "write_byte(self, i2c_addr, value, force=None)\n--\n\nSend Byte: writes the one byte "
        "`value` (a command code, mostly).");
    c.def(
        "read_byte_data",
        [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle) {
            return b.read(kByte, i2c_addr, byteArg(reg, "register"), "read_byte_data");
        },
        py::arg("i2c_addr"), py::arg("register"), force,
        "read_byte_data(self, i2c_addr, register, force=None)\n--\n\nRead Byte: the byte of "
        "command code `register`.");
    c.def(
        "write_byte_data",
        [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle value, py::handle) {
            b.write(kByte, i2c_addr, byteArg(reg, "register"), byteArg(value, "value"),
                    "write_byte_data");
        },
        py::arg("i2c_addr"), py::arg("register"), py::arg("value"), force,
        "write_byte_data(self, i2c_addr, register, value, force=None)\n--\n\nWrite Byte: writes "
        "the byte `value` to command code `register`.");
    c.def(
        "read_word_data",
        [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle) {
            return b.read(kWord, i2c_addr, byteArg(reg, "register"), "read_word_data");
        },
        py::arg("i2c_addr"), py::arg("register"), force,
        "read_word_data(self, i2c_addr, register, force=None)\n--\n\nRead Word: the 16-bit word of "
        "command code `register` (low byte first on the bus).");
    c.def(
        "write_word_data",
        [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle value, py::handle) {
            const auto word = static_cast<std::uint32_t>(smbusInteger(value, "value", 0, 0xFFFF));
            b.write(kWord, i2c_addr, byteArg(reg, "register"), word, "write_word_data");
        },
        py::arg("i2c_addr"), py::arg("register"), py::arg("value"), force,
        "write_word_data(self, i2c_addr, register, value, force=None)\n--\n\nWrite Word: writes "
        "the 16-bit `value` to command code `register`, low byte first.");
}

}  // namespace Korvane::Ravlon::python
