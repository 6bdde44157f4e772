// ravlon.Ravlon: the server object with its operations under their own names.
//
// Results: an operation without out-parameters returns its own result (a
// Status, a bool, ...); one with out-parameters returns a tuple of its result
// followed by the out-parameters in their C++ order. Counted byte arrays
// (iBytes with data) come back as one bytes object, and arrays of result
// slots are writable buffers of unsigned 32-bit items filled in place. Every
// exchange runs with the GIL released.
#include <pybind11/pybind11.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Bindings.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"
#include "ravlon/UsbBackends.h"

namespace Korvane::Ravlon::python {

namespace {

// Makes a Python object, so it must run with the GIL held: callers wrap it around released(), and
// the lock is back by the time the result reaches it.
py::object status(Status s) { return statusEnum().member(s); }

// The simulator the environment chose (RAVLON_ADAPTER=sim) as the default layer.
std::weak_ptr<UsbIo>& simulatorByEnvironment() {
    // A weak pointer, so that remembering the simulator does not keep it alive: once nothing else
    // holds it, lock() gives null and the comparison in bindConnection no longer matches a layer
    // that has taken its place.
    static std::weak_ptr<UsbIo> simulator;
    return simulator;
}

// The one line that says the simulator serves, once a process: a script that
// seems to work may have touched no hardware. `quiet`, or RAVLON_QUIET set to
// anything but "" or "0", leaves it out. Written through sys.stderr, so that
// a redirection in Python sees it; runs under the GIL.
void announceSimulator(const char* chosenBy, bool quiet) {
    static bool said = false;
    const py::object environment = py::module_::import("os").attr("environ");
    const std::string quietVariable = py::str(environment.attr("get")("RAVLON_QUIET", ""));
    // A quiet call returns before `said` is set, so it does not use up the one line: a later
    // object made without `quiet` still prints it.
    if (said || quiet || (!quietVariable.empty() && quietVariable != "0")) return;
    said = true;
    py::module_::import("sys").attr("stderr").attr("write")(
        std::string("ravlon: ") + chosenBy +
        ": the simulated board serves, nothing reaches hardware\n");
}

bool namesSimulator(const py::object& adapter) {
    // The type is tested first, because casting None or an AdapterInfo to a string would throw.
    // The match is exact: "SIM" goes on as an ordinary selector.
    return py::isinstance<py::str>(adapter) && adapter.cast<std::string>() == "sim";
}

BusProtocol protocolArg(std::int64_t value) {
    return static_cast<BusProtocol>(checkedI32(value, "protocol"));
}
// The limits here, a word for the register and a byte for the device, are what let the builders
// narrow both to 16 bits without losing any.
std::uint32_t addressArg(std::int64_t value) { return checkedWord(value, "uAddress"); }
// The address byte holds the 7-bit address shifted left by one, so a device at 0x58 is passed as
// 0xB0.
std::uint32_t slaveArg(std::int64_t value) { return checkedByte(value, "uSlaveAddr"); }
// At most 255, one less than BlockBuffer holds, so a count that passed fits the buffer.
std::int32_t countArg(std::int64_t value) {
    return static_cast<std::int32_t>(checkedRange(value, "iBytes", 0, 255));
}

// Runs one library call with the GIL released.
template <class Call>
auto released(Call&& call) {
    // The call may touch C++ data alone: Python arguments are converted before it and Python
    // results made after it. The value is computed before `nogil` is destroyed and takes the lock
    // back, and an exception takes it back too as the stack unwinds. `auto` returns by value, so
    // the result does not refer into the lambda.
    py::gil_scoped_release nogil;
    return call();
}

// Room for the longest block any operation reads.
using BlockBuffer = std::array<std::uint8_t, 256>;

py::bytes bytesOf(const BlockBuffer& data, std::int32_t count) {
    // The library may have changed the count, so it is limited before it serves as a length: -1
    // becomes 0 and 300 becomes 255. The bytes are copied, so the caller's local buffer may go.
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, 255));
    return py::bytes(reinterpret_cast<const char*>(data.data()), n);
}

std::int32_t nextIndexArg(std::int64_t value) {
    return static_cast<std::int32_t>(checkedRange(value, "nextIndex", INT32_MIN, INT32_MAX));
}

// One message of transferMessages from Python: written bytes copied, read
// buffers held (and filled in place) until the transfer has ended.
struct MessageArgument {
    // A copy, because the script's object need not stay unchanged while the transfer runs without
    // the GIL.
    std::vector<std::uint8_t> written;
    Py_buffer view{};
    // Set once the buffer was obtained, so a message whose request failed, or one that writes,
    // releases nothing.
    bool held = false;
    MessageArgument() = default;
    // A copy would release the same view a second time. transferMessages therefore keeps the
    // messages behind unique_ptr, where the growing vector moves the pointers alone.
    MessageArgument(const MessageArgument&) = delete;
    MessageArgument& operator=(const MessageArgument&) = delete;
    ~MessageArgument() {
        // Needs the GIL, which is held again here: the messages are destroyed when
        // transferMessages returns or throws, after released() has ended.
        if (held) PyBuffer_Release(&view);
    }
};

// Works in two steps: the loop turns the whole iterable into I2cMessage entries, then one call
// transfers them. A wrong item therefore raises before the bus is touched, even if it is the last
// of several.
Status transferMessages(Ravlon& r, py::iterable messages) {
    // Owns the memory or the views that the spans in `list` point to, so it must outlive the
    // transfer.
    std::vector<std::unique_ptr<MessageArgument>> held;
    std::vector<I2cMessage> list;
    for (py::handle item : messages) {
        if (!py::isinstance<py::tuple>(item) || py::len(item) != 3) {
            throw py::type_error("each message is a tuple (uSlaveAddr, read, data)");
        }
        const auto message = py::reinterpret_borrow<py::tuple>(item);
        const auto slave =
            static_cast<std::uint32_t>(integerArg(message[0], "uSlaveAddr", 0, 0xFF));
        const bool read = PyObject_IsTrue(message[1].ptr()) == 1;
        auto& arg = *held.emplace_back(std::make_unique<MessageArgument>());
        std::span<std::uint8_t> data;
        if (read) {
            // Asks for one contiguous block that may be written to: bytes fails here, being
            // read-only, and bytearray passes. While the view is held, Python refuses to resize
            // the bytearray, so its address stays valid with the GIL released.
            if (PyObject_GetBuffer(message[2].ptr(), &arg.view,
                                   PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
                // PyObject_GetBuffer has left its own error pending; it is cleared to make way for
                // the message below.
                PyErr_Clear();
                throw py::type_error(
                    "the data of a read message must be a writable buffer (bytearray)");
            }
            arg.held = true;
            // view.len counts bytes, not items, so a buffer of two 32-bit items asks for 8 bytes.
            data = {static_cast<std::uint8_t*>(arg.view.buf),
                    static_cast<std::size_t>(arg.view.len)};
        } else {
            // `bytes` ends with this branch, hence the copy into arg.written, whose storage does
            // not move when `held` grows.
            const ByteArgument bytes(message[2], "data");
            arg.written.assign(bytes.bytes().begin(), bytes.bytes().end());
            data = arg.written;
        }
        list.push_back(I2cMessage{slave, read, data});
    }
    return released([&] { return r.transferMessages(list); });
}

void bindConnection(py::class_<Ravlon>& c) {
    c.def(py::init([](std::shared_ptr<UsbIo> usb, py::object adapter, bool quiet) {
              if (namesSimulator(adapter)) {
                  // The simulated board is a layer of its own, so it cannot be combined with a
                  // given `usb`. Each object made this way gets a new SimulatedAdapter and leaves
                  // the process-wide default alone.
                  if (usb) throw py::value_error("give usb or adapter='sim', not both");
                  usb = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
                  announceSimulator("adapter \"sim\"", quiet);
                  return std::make_unique<Ravlon>(std::move(usb));
              }
              // Compares pointers, not types: the line appears when the default layer is still the
              // very object that _use_simulator_by_environment installed. A simulator that a
              // script passed as `usb`, or set as the default itself, prints nothing here.
              if (!usb && defaultUsbIo() == simulatorByEnvironment().lock())
                  announceSimulator("RAVLON_ADAPTER=sim", quiet);
              // The default constructor is taken when no layer was given. `usb` is moved from and
              // must not be used below.
              auto r = usb ? std::make_unique<Ravlon>(std::move(usb)) : std::make_unique<Ravlon>();
              // Happens before the script can call OpenPort(), so the choice is in place when the
              // adapter is opened. None leaves the library's own default, the first adapter.
              if (!adapter.is_none()) r->selectAdapter(selectorArg(adapter));
              return r;
          }),
          py::arg("usb") = py::none(), py::kw_only(), py::arg("adapter") = py::none(),
          py::arg("quiet") = false,
          "Ravlon(usb=None, *, adapter=None, quiet=False)\n\nA server object on the USB access "
          "layer `usb` (a SimulatedAdapter, or None for the process-wide default: the hardware, or "
          "the simulator when RAVLON_ADAPTER=sim). `adapter` names the one adapter to open: "
          "'hid:SERIAL', 'legacy:SERIAL', a device path or an AdapterInfo (see adapters()); by "
          "default the first; 'sim' is the simulated default board. Where the simulator serves "
          "by adapter='sim' or RAVLON_ADAPTER=sim, one line on standard error says so, once a "
          "process, unless `quiet` or RAVLON_QUIET=1. Call OpenPort() before the first "
          "operation.");
    c.def_readwrite("oldDongle", &Ravlon::oldDongle,
                    "Allows the legacy adapter when no HID adapter can be opened.");
    c.def(
        "OpenPort", [](Ravlon& r) { return status(released([&] { return r.OpenPort(); })); },
        "Opens the adapter. Returns Successful or NoUSB.");
    c.def(
        "Reset", [](Ravlon& r) { return status(released([&] { return r.Reset(); })); },
        "Closes and reopens the adapter.");
    c.def("getHID", &Ravlon::getHID, "True when the HID adapter is in use.");
    c.def(
        "Dispose", [](Ravlon& r) { released([&] { r.Dispose(); }); },
        "Closes the adapter's handles.");
}

void bindHousekeeping(py::class_<Ravlon>& c) {
    c.def(
        "get_Status", [](Ravlon& r) { return status(released([&] { return r.get_Status(); })); },
        "Checks that the adapter answers. Returns a Status.");
    c.def(
        "getLastStatus", [](const Ravlon& r) { return status(r.getLastStatus()); },
        "The detailed status behind the last result of a guarded operation (Timeout, NoUSB, "
        "BadPEC, ... behind a Failed).");
    c.def(
        "get_Version",
        [](Ravlon& r) {
            // Starts at 0, so a call that fails without writing it returns (status, 0): the status
            // has to be looked at before the version.
            std::uint32_t v = 0;
            const Status s = released([&] { return r.get_Version(v); });
            return py::make_tuple(status(s), v);
        },
        "Returns (Status, version): the adapter's firmware version.");
    c.def_static(
        "get",
        [] {
            // Static, so it works as Ravlon.get() without an object or an adapter.
            const LibraryVersion v = Ravlon::get();
            return py::make_tuple(v.major, v.minor, v.build, v.revision);
        },
        "The library's version as (major, minor, build, revision).");
    c.def_static(
        "checkFirmwareVersion",
        [] {
            std::uint32_t v = 0;
            const Status s = Ravlon::checkFirmwareVersion(v);
            return py::make_tuple(status(s), v);
        },
        "Returns (Status, minVersion): the oldest adapter firmware the library accepts.");
    c.def(
        "get_Parallel",
        [](Ravlon& r) {
            std::uint32_t v = 0;
            const Status s = released([&] { return r.get_Parallel(v); });
            return py::make_tuple(status(s), v);
        },
        "Returns (Status, value) of the adapter's parallel port.");
    c.def(
        "put_Parallel",
        [](Ravlon& r, std::int64_t v) {
            const std::uint32_t value = checkedU32(v, "v");
            return status(released([&] { return r.put_Parallel(value); }));
        },
        py::arg("v"), "Writes the adapter's parallel port. Returns a Status.");
    c.def(
        "get_DongleVer",
        [](Ravlon& r) {
            std::uint32_t v = 0;
            const Status s = released([&] { return r.get_DongleVer(v); });
            return py::make_tuple(status(s), v);
        },
        "Returns (Status, version) of the adapter hardware.");
    // The whole scan runs as one call without the GIL, so other Python threads go on until it has
    // finished.
    c.def(
        "CheckStartingPages", [](Ravlon& r) { released([&] { r.CheckStartingPages(); }); },
        "Scans the bus and prints a line for each device found.");
    c.def(
        "setPecOption",
        [](Ravlon& r, std::int64_t option) { r.setPecOption(checkedI32(option, "pecOption")); },
        py::arg("pecOption"),
        "PEC mode: 0 or negative off, positive on, exactly 2 on with the complemented code.");
    c.def("getPecOption", &Ravlon::getPecOption, "The PEC mode set by setPecOption.");
    c.def("getRxPec", &Ravlon::getRxPec,
          "The PEC byte received by the last read that fetched one.");
}

void bindRegisters(py::class_<Ravlon>& c) {
    c.def(
        "get_Data",
        [](Ravlon& r, std::int64_t protocol, std::int64_t uAddress, std::int64_t uSlaveAddr) {
            // The arguments are converted before the exchange, so an out-of-range one raises and
            // nothing is sent.
            const BusProtocol p = protocolArg(protocol);
            const std::uint32_t a = addressArg(uAddress);
            const std::uint32_t s = slaveArg(uSlaveAddr);
            std::uint32_t val = 0;
            const Status result = released([&] { return r.get_Data(p, a, s, val); });
            return py::make_tuple(status(result), val);
        },
        py::arg("protocol"), py::arg("uAddress"), py::arg("uSlaveAddr"),
        "get_Data(protocol, uAddress, uSlaveAddr) -> (Status, value)\n\n"
        "Reads register uAddress of the device at the 8-bit address uSlaveAddr with the "
        "transaction kind `protocol`.");
    c.def(
        "put_Data",
        [](Ravlon& r, std::int64_t protocol, std::int64_t uAddress, std::int64_t uSlaveAddr,
           std::int64_t newVal, bool bGroup, std::int64_t iDelay) {
            const BusProtocol p = protocolArg(protocol);
            const std::uint32_t a = addressArg(uAddress);
            const std::uint32_t s = slaveArg(uSlaveAddr);
            const std::uint32_t v = checkedU32(newVal, "newVal");
            const std::int32_t delay = checkedI32(iDelay, "iDelay");
            // The pause is part of this call, so it too passes with the GIL released and other
            // Python threads keep running.
            return status(released([&] { return r.put_Data(p, a, s, v, bGroup, delay); }));
        },
        py::arg("protocol"), py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("newVal"),
        py::arg("bGroup") = false, py::arg("iDelay") = 0,
        "put_Data(protocol, uAddress, uSlaveAddr, newVal, bGroup=False, iDelay=0) -> Status\n\n"
        "Writes newVal to register uAddress; pauses iDelay ms afterwards unless bGroup.");
    c.def(
        "put_ControlByte",
        [](Ravlon& r, std::int64_t uSlaveAddr) {
            const std::uint32_t s = slaveArg(uSlaveAddr);
            return status(released([&] { return r.put_ControlByte(s); }));
        },
        py::arg("uSlaveAddr"), "Sends a START and the address byte alone. Returns a Status.");
    c.def(
        "get_Block",
        [](Ravlon& r, bool pec, std::int64_t uAddress, std::int64_t uSlaveAddr,
           std::int64_t iBytes) {
            const std::uint32_t a = addressArg(uAddress);
            const std::uint32_t s = slaveArg(uSlaveAddr);
            // Goes in as the count asked for and comes back as the library left it, so bytesOf
            // below uses the later value.
            std::int32_t n = countArg(iBytes);
            // Zero-filled, so bytes that a short or failed read did not deliver come out as 0 and
            // not as stack contents.
            BlockBuffer data{};
            const Status result = released([&] { return r.get_Block(pec, a, s, n, data); });
            return py::make_tuple(status(result), bytesOf(data, n));
        },
        py::arg("pec"), py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("iBytes"),
        "get_Block(pec, uAddress, uSlaveAddr, iBytes) -> (Status, bytes)\n\n"
        "Block read of iBytes data bytes (the device's count byte is not used).");
    c.def(
        "put_Block",
        [](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, py::handle data, bool Group) {
            const std::uint32_t a = addressArg(uAddress);
            const std::uint32_t s = slaveArg(uSlaveAddr);
            // `bytes` must stay alive until the library call below has returned, as the library
            // reads the data through the span it gives.
            const ByteArgument bytes(data, "data");
            // The count is derived from the data, so the two cannot disagree; 256 bytes are
            // refused before anything is sent.
            const auto n = static_cast<std::int32_t>(
                checkedRange(static_cast<std::int64_t>(bytes.bytes().size()), "len(data)", 0, 255));
            return status(released([&] { return r.put_Block(a, s, n, bytes.bytes(), Group); }));
        },
        py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("data"), py::arg("Group") = false,
        "put_Block(uAddress, uSlaveAddr, data, Group=False) -> Status\n\n"
        "Block write of the bytes of `data` (its length is the count).");
    c.def(
        "get_LongBlock",
        [](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr) {
            const std::uint32_t a = addressArg(uAddress);
            const std::uint32_t s = slaveArg(uSlaveAddr);
            std::int32_t n = 0;
            BlockBuffer data{};
            const Status result = released([&] { return r.get_LongBlock(a, s, n, data); });
            // Unlike get_Block, which returns its bytes with any status, a failed call gives an
            // empty result here: the count is taken only from a read that succeeded.
            return py::make_tuple(status(result), bytesOf(data, result == Successful ? n : 0));
        },
        py::arg("uAddress"), py::arg("uSlaveAddr"),
        "get_LongBlock(uAddress, uSlaveAddr) -> (Status, bytes)\n\n"
        "Block read whose length is the device's count byte (up to 255 bytes); with the PEC "
        "mode on the device's PEC is read and checked.");
    // The lambda calls the free function transferMessages above, not the member. Only the transfer
    // itself runs without the GIL, since the messages are Python objects until then.
    c.def(
        "transferMessages",
        [](Ravlon& r, py::iterable messages) { return status(transferMessages(r, messages)); },
        py::arg("messages"),
        "transferMessages(messages) -> Status\n\n"
        "Plain-I2C combined transfer: each message a tuple (uSlaveAddr, read, data), data the "
        "bytes to write or, for a read, a writable buffer (bytearray) that receives the bytes "
        "read. A write of no bytes is a quick write.");
}

void bindBuilders(py::class_<Ravlon>& c) {
    using Read = Status (Ravlon::*)(BusProtocol, std::uint16_t, std::uint16_t, std::uint32_t&,
                                    std::uint16_t);
    using Write =
        Status (Ravlon::*)(BusProtocol, std::uint16_t, std::uint16_t, std::uint32_t, bool);
    // Makes the Python function for one builder. The member pointer is captured by value, as the
    // function outlives bindBuilders; (r.*op) then calls that builder on the script's object. Both
    // read builders thus share the same checks.
    const auto read = [](Read op) {
        return [op](Ravlon& r, std::int64_t protocol, std::int64_t uAddress,
                    std::int64_t uSlaveAddr, std::int64_t wData) {
            const BusProtocol p = protocolArg(protocol);
            const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            const std::uint16_t w = checkedWord(wData, "wData");
            std::uint32_t value = 0;
            const Status result = released([&] { return (r.*op)(p, a, s, value, w); });
            return py::make_tuple(status(result), value);
        };
    };
    // The counterpart for writes: it has no out-parameter, so the Status comes back alone and not
    // in a tuple.
    const auto write = [](Write op) {
        return [op](Ravlon& r, std::int64_t protocol, std::int64_t uAddress,
                    std::int64_t uSlaveAddr, std::int64_t uData, bool bGroup) {
            const BusProtocol p = protocolArg(protocol);
            const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            const std::uint32_t v = checkedU32(uData, "uData");
            return status(released([&] { return (r.*op)(p, a, s, v, bGroup); }));
        };
    };
    const char* builderNote =
        "\n\nA builder: takes no lock and does not open the adapter; call OpenPort() first "
        "and serialise calls on the object.";
    for (const auto& [name, op] :
         {std::pair{"buildReadHID", &Ravlon::buildReadHID},
          std::pair{"buildReadHIDwithPEC", &Ravlon::buildReadHIDwithPEC}}) {
        // The docstring is a temporary that ends with this statement. pybind11 keeps its own copy,
        // so c_str() may be passed.
        c.def(name, read(op), py::arg("protocol"), py::arg("uAddress"), py::arg("uSlaveAddr"),
              py::arg("wData") = 0,
              (std::string(name) + "(protocol, uAddress, uSlaveAddr, wData=0) -> (Status, value)" +
               builderNote)
                  .c_str());
    }
    for (const auto& [name, op] :
         {std::pair{"buildWriteHID", &Ravlon::buildWriteHID},
          std::pair{"buildWriteHIDwithPEC", &Ravlon::buildWriteHIDwithPEC}}) {
        c.def(name, write(op), py::arg("protocol"), py::arg("uAddress"), py::arg("uSlaveAddr"),
              py::arg("uData"), py::arg("bGroup") = false,
              (std::string(name) +
               "(protocol, uAddress, uSlaveAddr, uData, bGroup=False) -> Status" + builderNote)
                  .c_str());
    }

    using BlockRead =
        Status (Ravlon::*)(std::uint16_t, std::uint16_t, std::int32_t&, std::span<std::uint8_t>);
    // The pair type is written out, so both member pointers must match BlockRead, where the count
    // is an in-out parameter.
    for (const auto& [name, op] :
         {std::pair<const char*, BlockRead>{"buildReadBlockHID", &Ravlon::buildReadBlockHID},
          std::pair<const char*, BlockRead>{"buildReadBlockHIDwithPEC",
                                            &Ravlon::buildReadBlockHIDwithPEC}}) {
        c.def(
            name,
            [op](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, std::int64_t iBytes) {
                const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
                const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
                std::int32_t n = countArg(iBytes);
                BlockBuffer data{};
                const Status result = released([&] { return (r.*op)(a, s, n, data); });
                return py::make_tuple(status(result), bytesOf(data, n));
            },
            py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("iBytes"),
            (std::string(name) + "(uAddress, uSlaveAddr, iBytes) -> (Status, bytes)" + builderNote)
                .c_str());
    }
    using BlockWrite = Status (Ravlon::*)(std::uint16_t, std::uint16_t, const std::int32_t&,
                                          std::span<const std::uint8_t>, bool);
    for (const auto& [name, op] :
         {std::pair<const char*, BlockWrite>{"buildWriteBlockHID", &Ravlon::buildWriteBlockHID},
          std::pair<const char*, BlockWrite>{"buildWriteBlockHIDwithPEC",
                                             &Ravlon::buildWriteBlockHIDwithPEC}}) {
        c.def(
            name,
            [op](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, py::handle data,
                 bool bGroup) {
                const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
                const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
                const ByteArgument bytes(data, "data");
                const auto n = static_cast<std::int32_t>(bytes.bytes().size());
                return status(released([&] { return (r.*op)(a, s, n, bytes.bytes(), bGroup); }));
            },
            py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("data"), py::arg("bGroup") = false,
            (std::string(name) + "(uAddress, uSlaveAddr, data, bGroup=False) -> Status" +
             builderNote)
                .c_str());
    }
    using ProcessCall = Status (Ravlon::*)(std::uint16_t, std::uint16_t, std::int32_t&,
                                           std::span<std::uint8_t>, bool);
    for (const auto& [name, op] :
         {std::pair<const char*, ProcessCall>{"buildWriteBlockReadBlockHID",
                                              &Ravlon::buildWriteBlockReadBlockHID},
          std::pair<const char*, ProcessCall>{"buildWriteBlockReadBlockHIDwithPEC",
                                              &Ravlon::buildWriteBlockReadBlockHIDwithPEC}}) {
        c.def(
            name,
            [op](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, py::handle data,
                 bool bGroup) {
                const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
                const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
                const ByteArgument written(data, "data");
                // One buffer for both directions: it carries the written bytes in and the answer
                // out, over the same places. With 2 bytes written and 4 read, `n` goes in as 2 and
                // comes back as 4, and the result has 4 bytes.
                BlockBuffer buffer{};
                const std::size_t size = written.bytes().size();
                // Must stand before the copy, which would otherwise run past the 256 bytes of the
                // buffer for longer data.
                checkedRange(static_cast<std::int64_t>(size), "len(data)", 0, 255);
                std::copy(written.bytes().begin(), written.bytes().end(), buffer.begin());
                std::int32_t n = static_cast<std::int32_t>(size);
                // The library is shown 255 of the 256 bytes, the most that a count byte can
                // announce and that bytesOf returns.
                const Status result = released(
                    [&] { return (r.*op)(a, s, n, std::span(buffer).first(255), bGroup); });
                return py::make_tuple(status(result), bytesOf(buffer, n));
            },
            py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("data"), py::arg("bGroup") = false,
            (std::string(name) +
             "(uAddress, uSlaveAddr, data, bGroup=False) -> (Status, bytes)\n\n"
             "Block write-block read process call: writes `data`, returns the "
             "bytes read." +
             builderNote)
                .c_str());
    }
    c.def(
        "WRITE_SMBALERT_MASK",
        [](Ravlon& r, std::int64_t uSlaveAddr, std::int64_t command, std::int64_t mask_byte) {
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            // Both values are held to a byte although the builder takes 16-bit arguments, as the
            // command code and the mask are one byte each on the bus.
            const std::uint16_t cmd = checkedByte(command, "command");
            const std::uint16_t mask = checkedByte(mask_byte, "mask_byte");
            return status(released([&] { return r.WRITE_SMBALERT_MASK(s, cmd, mask); }));
        },
        py::arg("uSlaveAddr"), py::arg("command"), py::arg("mask_byte"),
        (std::string("WRITE_SMBALERT_MASK(uSlaveAddr, command, mask_byte) -> Status") + builderNote)
            .c_str());
    c.def(
        "READ_SMBALERT_MASK",
        [](Ravlon& r, std::int64_t uSlaveAddr, std::int64_t command) {
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            const std::uint16_t cmd = checkedByte(command, "command");
            std::uint16_t mask = 0;
            const Status result = released([&] { return r.READ_SMBALERT_MASK(s, cmd, mask); });
            return py::make_tuple(status(result), mask);
        },
        py::arg("uSlaveAddr"), py::arg("command"),
        (std::string("READ_SMBALERT_MASK(uSlaveAddr, command) -> (Status, mask_byte)") +
         builderNote)
            .c_str());
}

void bindBundle(py::class_<Ravlon>& c) {
    c.def(
        "setBundle",
        [](Ravlon& r, bool enable, py::handle data, std::int64_t nextIndex) {
            // Out-parameter for the status of the batch that switching off sends; it stays
            // Successful if setBundle does not touch it.
            Status last = Successful;
            // Without `data` there is nowhere to deliver values, so the shorter overload is
            // called, nextIndex is ignored and the tuple has two items instead of three.
            if (data.is_none()) {
                const bool was = released([&] { return r.setBundle(enable, last); });
                return py::make_tuple(was, status(last));
            }
            // Keeps the script's buffer in hand until the call has returned, since the library
            // writes into it without the GIL.
            const WordArray slots(data, "data");
            // In and out: the library takes the first slot to fill from it and may move it on. The
            // new value is returned, because a Python integer cannot be changed in place.
            std::int32_t next = nextIndexArg(nextIndex);
            const bool was =
                released([&] { return r.setBundle(enable, slots.words(), next, last); });
            return py::make_tuple(was, next, status(last));
        },
        py::arg("enable"), py::arg("data") = py::none(), py::arg("nextIndex") = 0,
        "setBundle(enable) -> (was_on, lastStatus)\n"
        "setBundle(enable, data, nextIndex) -> (was_on, nextIndex, lastStatus)\n\n"
        "Switches bundle mode; switching off sends the batch and, with `data` (a writable "
        "buffer of unsigned 32-bit slots), delivers the queued reads' values from nextIndex on.");
    c.def("getBundle", &Ravlon::getBundle, "True while bundle mode is on.");
    c.def(
        "get_DataBundle",
        [](Ravlon& r, std::int64_t protocol, std::int64_t uAddress, std::int64_t uSlaveAddr,
           py::handle data, std::int64_t nextIndex) {
            const BusProtocol p = protocolArg(protocol);
            const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            // The view ends with this call, so a read queued now is delivered into the buffer
            // given to the later call that sends the batch.
            const WordArray slots(data, "data");
            std::int32_t next = nextIndexArg(nextIndex);
            // Two good outcomes: Bundle means the read is queued and its slot is not filled yet,
            // Successful means the batch went out and the values are there. The script passes the
            // returned index to its next call in both cases.
            const Status result =
                released([&] { return r.get_DataBundle(p, a, s, slots.words(), next); });
            return py::make_tuple(status(result), next);
        },
        py::arg("protocol"), py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("data"),
        py::arg("nextIndex"),
        "get_DataBundle(protocol, uAddress, uSlaveAddr, data, nextIndex) -> (Status, nextIndex)\n\n"
        "Queues a batched register read (Bundle), or sends the batch and delivers (Successful).");
    c.def(
        "buildReadHID_Bundle",
        [](Ravlon& r, std::int64_t protocol, std::int64_t uAddress, std::int64_t uSlaveAddr,
           py::handle data, std::int64_t nextIndex) {
            const BusProtocol p = protocolArg(protocol);
            const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            const WordArray slots(data, "data");
            std::int32_t next = nextIndexArg(nextIndex);
            const Status result =
                released([&] { return r.buildReadHID_Bundle(p, a, s, slots.words(), next); });
            return py::make_tuple(status(result), next);
        },
        py::arg("protocol"), py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("data"),
        py::arg("nextIndex"),
        "buildReadHID_Bundle(protocol, uAddress, uSlaveAddr, data, nextIndex) -> (Status, "
        "nextIndex)");
    // `auto` accepts a member pointer as well as a lambda, and std::invoke calls either with the
    // server first, so one wrapper serves both block operations below.
    const auto blockBundle = [](auto op) {
        return [op](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, std::int64_t iBytes,
                    py::handle data, std::int64_t nextIndex) {
            const auto a = static_cast<std::uint16_t>(addressArg(uAddress));
            const auto s = static_cast<std::uint16_t>(slaveArg(uSlaveAddr));
            // Constant here, unlike in get_Block: the result goes to the slots, so no count comes
            // back.
            const std::int32_t n = countArg(iBytes);
            const WordArray slots(data, "data");
            std::int32_t next = nextIndexArg(nextIndex);
            const Status result =
                released([&] { return std::invoke(op, r, a, s, n, slots.words(), next); });
            return py::make_tuple(status(result), next);
        };
    };
    // A lambda in place of the member pointer: it names the argument types, with the device
    // address widened to 32 bits, and calls the member by name.
    c.def("get_BlockBundle",
          blockBundle([](Ravlon& r, std::uint16_t a, std::uint32_t s, std::int32_t n,
                         std::span<std::uint32_t> d,
                         std::int32_t& next) { return r.get_BlockBundle(a, s, n, d, next); }),
          py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("iBytes"), py::arg("data"),
          py::arg("nextIndex"),
          "get_BlockBundle(uAddress, uSlaveAddr, iBytes, data, nextIndex) -> (Status, nextIndex)");
    c.def("buildReadBlockHID_Bundle", blockBundle(&Ravlon::buildReadBlockHID_Bundle),
          py::arg("uAddress"), py::arg("uSlaveAddr"), py::arg("iBytes"), py::arg("data"),
          py::arg("nextIndex"),
          "buildReadBlockHID_Bundle(uAddress, uSlaveAddr, iBytes, data, nextIndex) -> "
          "(Status, nextIndex)");
    c.def(
        "get_QueryBundle",
        [](Ravlon& r, std::int64_t command, std::int64_t uSlaveAddr, py::handle data,
           std::int64_t nextIndex) {
            const auto code = static_cast<std::uint8_t>(checkedByte(command, "command"));
            const auto s = static_cast<std::uint32_t>(slaveArg(uSlaveAddr));
            const WordArray slots(data, "data");
            std::int32_t next = nextIndexArg(nextIndex);
            // An answer in the slot is read bit by bit: 0xA0 is 1010 0000, so supported, readable,
            // not writable, format 0; 0xE0 adds write.
            const Status result =
                released([&] { return r.get_QueryBundle(code, s, slots.words(), next); });
            return py::make_tuple(status(result), next);
        },
        py::arg("command"), py::arg("uSlaveAddr"), py::arg("data"), py::arg("nextIndex"),
        "get_QueryBundle(command, uSlaveAddr, data, nextIndex) -> (Status, nextIndex)\n\n"
        "Queues PMBus QUERY of `command` as a batched read (Bundle); its slot gets the answer "
        "byte: bit 7 supported, bit 6 write, bit 5 read, bits 4..2 the data format. A device "
        "answers QUERY for commands it lacks too, so queries share a frame; one without QUERY "
        "refuses it and fails the frame.");
    // Has no slots to fill, so a script that queued reads and wants their values calls
    // flushOutputBuf_Bundle instead.
    c.def(
        "flushOutputBuf",
        [](Ravlon& r) { return status(released([&] { return r.flushOutputBuf(); })); },
        "Sends the batch without delivering read results. Returns a Status.");
    c.def(
        "flushOutputBuf_Bundle",
        [](Ravlon& r, py::handle data, std::int64_t nextIndex) {
            const WordArray slots(data, "data");
            std::int32_t next = nextIndexArg(nextIndex);
            const Status result =
                released([&] { return r.flushOutputBuf_Bundle(slots.words(), next); });
            return py::make_tuple(status(result), next);
        },
        py::arg("data"), py::arg("nextIndex"),
        "flushOutputBuf_Bundle(data, nextIndex) -> (Status, nextIndex)");
    // Leaves a gap among the slots, for a position that the script wants to keep but that no read
    // fills.
    c.def("PushPlaceholder", &Ravlon::PushPlaceholder, "Queues a slot that receives no value.");
    c.def("clearQueues", &Ravlon::clearQueues, "Empties the result queues.");
}

void bindScaled(py::class_<Ravlon>& c) {
    using Get =
        Status (Ravlon::*)(std::uint32_t, std::uint32_t, double&, std::uint32_t&, BusProtocol);
    using Put = Status (Ravlon::*)(std::uint32_t, std::uint32_t, double, bool, BusProtocol);
    // Wraps a getter so that both out-parameters reach Python: the converted number and the raw
    // register value behind it, which lets a script check the conversion or redo it in another
    // format.
    const auto get = [](Get op) {
        return
            [op](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, std::int64_t protocol) {
                const std::uint32_t a = addressArg(uAddress);
                const std::uint32_t s = slaveArg(uSlaveAddr);
                const BusProtocol p = protocolArg(protocol);
                double val = 0;
                std::uint32_t raw = 0;
                const Status result = released([&] { return (r.*op)(a, s, val, raw, p); });
                return py::make_tuple(status(result), val, raw);
            };
    };
    // newVal goes to the library as a double; the conversion to a register value happens there, so
    // no word is computed here.
    const auto put = [](Put op) {
        return [op](Ravlon& r, std::int64_t uAddress, std::int64_t uSlaveAddr, double newVal,
                    bool bGroup, std::int64_t protocol) {
            const std::uint32_t a = addressArg(uAddress);
            const std::uint32_t s = slaveArg(uSlaveAddr);
            const BusProtocol p = protocolArg(protocol);
            return status(released([&] { return (r.*op)(a, s, newVal, bGroup, p); }));
        };
    };
    // The wrappers take `protocol` as an integer, so the default is an integer as well.
    const auto word = static_cast<std::int64_t>(ReadWriteWord);
    // One row per format: its name in the operations' names, its getter and
    // setter, and what the getter reads.
    const struct {
        const char* format;
        Get get;
        Put put;
        const char* reads;
    } formats[] = {
        {"Literal", &Ravlon::get_Literal, &Ravlon::put_Literal, "a LINEAR11 register"},
        {"Linear", &Ravlon::get_Linear, &Ravlon::put_Linear,
         "a LINEAR16 register, its exponent from VOUT_MODE (mantissa read as signed)"},
    };
    // A new format is one more row: both operations and their docstrings are built from it, as
    // "get_" + "Linear" gives get_Linear. The name strings end with each round, which does no harm
    // since pybind11 copies names and docstrings.
    for (const auto& f : formats) {
        const std::string getName = std::string("get_") + f.format;
        const std::string putName = std::string("put_") + f.format;
        // The signed mantissa matters from 0x8000 up: with an exponent of -9, get_Linear reads
        // 0x8000 as -32768 / 512 = -64 V, while decode_vout without signed=True gives +64 V for
        // the same word.
        c.def(getName.c_str(), get(f.get), py::arg("uAddress"), py::arg("uSlaveAddr"),
              py::arg("protocol") = word,
              (getName +
               "(uAddress, uSlaveAddr, protocol=ReadWriteWord) -> (Status, value, rawval)\n\n"
               "Reads " +
               f.reads + " and converts it.")
                  .c_str());
        c.def(putName.c_str(), put(f.put), py::arg("uAddress"), py::arg("uSlaveAddr"),
              py::arg("newVal"), py::arg("bGroup") = false, py::arg("protocol") = word,
              (putName +
               "(uAddress, uSlaveAddr, newVal, bGroup=False, protocol=ReadWriteWord) -> Status\n\n"
               "Writes newVal in the format that " +
               getName + " reads.")
                  .c_str());
    }
}

}  // namespace

void bindServer(py::module_& m) {
    // Held by shared_ptr, since a server object, the process-wide default and a script may each
    // keep the same layer, and pybind11 needs this holder to hand it over as a shared_ptr. No
    // constructor is bound here, so a script cannot create a bare UsbIo.
    py::class_<UsbIo, std::shared_ptr<UsbIo>>(
        m, "UsbIo", "A USB access layer: the hardware backends or a SimulatedAdapter.");
    // Returns the layer without making it the default; a script passes it to Ravlon(usb) or
    // set_default_usb_io.
    m.def(
        "hardware_usb_io", [] { return makeHardwareUsbIo(usbBackendOptionsFromEnvironment()); },
        "The USB access layer over the real HID and legacy backends (settings from the "
        "RAVLON_* environment variables).");

    m.def(
        "set_default_usb_io", [](std::shared_ptr<UsbIo> usb) { setDefaultUsbIo(std::move(usb)); },
        py::arg("usb"),
        "Replaces the process-wide default USB access layer that Ravlon() and SMBus(0) use "
        "(None: the built-in one, the hardware).");
    m.def(
        "_use_simulator_by_environment",
        [] {
            auto simulator = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
            // Remembered before the move below empties `simulator`. From then on the default layer
            // is what keeps the simulator alive, and the Ravlon constructor recognises it through
            // this weak pointer.
            simulatorByEnvironment() = simulator;
            setDefaultUsbIo(std::move(simulator));
        },
        "RAVLON_ADAPTER=sim: the simulated default board becomes the default layer, and a "
        "Ravlon on it says so (the package runs this on import).");
    m.def(
        "default_usb_io", [] { return defaultUsbIo(); },
        "The process-wide default USB access layer.");

    // The default holder is unique_ptr, which fits the make_unique results of the constructor
    // lambda. The class object is passed by reference to the functions below, which add the
    // methods group by group.
    py::class_<Ravlon> c(
        m, "Ravlon",
        "The server object: every library operation under its own name.\n\n"
        "Results: an operation without out-parameters returns its result; one with "
        "out-parameters returns a tuple (result, out-parameters in C++ order). Byte "
        "arrays come back as bytes; result slots are writable buffers of unsigned "
        "32-bit items filled in place. The GIL is released during every exchange.");
    bindConnection(c);
    bindHousekeeping(c);
    bindRegisters(c);
    bindBuilders(c);
    bindBundle(c);
    bindScaled(c);
    // These two take the module as well as the class, so they can also add names beside Ravlon.
    bindExclusive(m, c);
    bindAdapters(m, c);
}

}  // namespace Korvane::Ravlon::python
