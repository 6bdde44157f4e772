// ravlon._ravlon._SMBusCore: the register transfers of ravlon.SMBus, in C++
// so that a read from Python costs little more than the read itself. The
// Python class SMBus derives from it and adds opening, blocks and batches.
#include <cstdio>
#include <string>

#include "Bindings.h"
#include "ravlon/BusFaults.h"
#include "ravlon/Ravlon.h"
#include "ravlon/TransactionKinds.h"

namespace Korvane::Ravlon::python {

namespace {

// The transaction kind of each transfer, plain and with PEC (its counterpart
// in the library's kind table).
struct Kinds {
    BusProtocol plain;
    BusProtocol pec;
    explicit Kinds(BusProtocol kind) : plain(kind), pec(findTransactionKind(kind)->counterpart) {}
};
const Kinds kReceiveByte{ReceiveByte};
const Kinds kSendByte{SendByte};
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
    py::object detach() {
        py::object was = server_;
        server_ = py::none();
        raw_ = nullptr;
        return was;
    }

    int pec() const { return pec_ ? 1 : 0; }
    void setPec(py::handle enable) {
        pec_ = PyObject_IsTrue(enable.ptr()) == 1;
        if (raw_ != nullptr) raw_->setPecOption(pec_ ? 1 : 0);
    }

    std::uint32_t read(const Kinds& kinds, py::handle i2cAddr, std::uint32_t command, const char* what) {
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

private:
    Ravlon& open() const {
        if (raw_ == nullptr) throw py::value_error("the bus is closed");
        return *raw_;
    }
    static std::uint32_t address(py::handle i2cAddr) {
        return static_cast<std::uint32_t>(integerArg(i2cAddr, "i2c_addr", 0, 0x7F)) << 1;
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
        raiseBusFault(fault, std::string(what) + where);
    }

    py::object server_ = py::none();
    Ravlon* raw_ = nullptr;
    bool pec_ = false;
};

std::uint32_t byteArg(py::handle v, const char* what) {
    return static_cast<std::uint32_t>(integerArg(v, what, 0, 0xFF));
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
    c.def("_attach", &SmbusCore::attach, py::arg("server"), "_attach(self, server: Ravlon) -> None\n\nTakes an opened server object.");
    c.def("_detach", &SmbusCore::detach, "_detach(self) -> Optional[Ravlon]\n\nGives the server object back; the bus is closed.");
    c.def_property("pec", &SmbusCore::pec, &SmbusCore::setPec,
                   "1 when every transfer carries a PEC and every read is checked, else 0.");
    const auto force = py::arg("force") = py::none();
    c.def("read_byte", [](SmbusCore& b, py::handle i2c_addr, py::handle) {
        return b.read(kReceiveByte, i2c_addr, 0, "read_byte");
    }, py::arg("i2c_addr"), force, "read_byte(self, i2c_addr: int, force: Optional[bool] = None) -> int\n\nReceive Byte: reads one byte from the device, with no command code.");
    c.def("write_byte", [](SmbusCore& b, py::handle i2c_addr, py::handle value, py::handle) {
        b.write(kSendByte, i2c_addr, byteArg(value, "value"), 0, "write_byte");
    }, py::arg("i2c_addr"), py::arg("value"), force,
          "write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = None) -> None\n\nSend Byte: writes the one byte `value` (a command code, mostly).");
    c.def("read_byte_data", [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle) {
        return b.read(kByte, i2c_addr, byteArg(reg, "register"), "read_byte_data");
    }, py::arg("i2c_addr"), py::arg("register"), force, "read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int\n\nRead Byte: the byte of command code `register`.");
    c.def("write_byte_data", [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle value,
                                py::handle) {
        b.write(kByte, i2c_addr, byteArg(reg, "register"), byteArg(value, "value"), "write_byte_data");
    }, py::arg("i2c_addr"), py::arg("register"), py::arg("value"), force,
          "write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None\n\nWrite Byte: writes the byte `value` to command code `register`.");
    c.def("read_word_data", [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle) {
        return b.read(kWord, i2c_addr, byteArg(reg, "register"), "read_word_data");
    }, py::arg("i2c_addr"), py::arg("register"), force,
          "read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int\n\nRead Word: the 16-bit word of command code `register` (low byte first on the bus).");
    c.def("write_word_data", [](SmbusCore& b, py::handle i2c_addr, py::handle reg, py::handle value,
                                py::handle) {
        const auto word = static_cast<std::uint32_t>(integerArg(value, "value", 0, 0xFFFF));
        b.write(kWord, i2c_addr, byteArg(reg, "register"), word, "write_word_data");
    }, py::arg("i2c_addr"), py::arg("register"), py::arg("value"), force,
          "write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None\n\nWrite Word: writes the 16-bit `value` to command code `register`, low byte first.");
}

}  // namespace Korvane::Ravlon::python
