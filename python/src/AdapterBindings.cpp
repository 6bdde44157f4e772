// The adapters present and the choice of one from Python: AdapterInfo,
// adapters(), and a server object's selection, lock timeout and lock holder.
#include <pybind11/chrono.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <string>

#include "Bindings.h"
#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::python {

namespace {

// A negative interfaceNumber stands for no HID interface and becomes None. Interface 0 is a real
// one and comes back as the int 0, so Python callers must test against None and not for truth.
py::object interfaceOf(const AdapterInfo& a) {
    return a.interfaceNumber >= 0 ? py::object(py::int_(a.interfaceNumber)) : py::none();
}

std::string reprOf(const AdapterInfo& a) {
    return std::string("AdapterInfo(kind='") + adapterKindName(a.kind) + "', serial_number='" +
           a.serialNumber + "', path='" + a.path + "')";
}

}  // namespace

// Turns a Python argument into a selection in three steps: an AdapterInfo names its entry
// directly, a str goes through AdapterSelector::parse, and other types raise TypeError. The
// isinstance test recognises AdapterInfo only once bindAdapters has registered the class.
AdapterSelector selectorArg(py::handle adapter) {
    if (py::isinstance<AdapterInfo>(adapter))
        return AdapterSelector::entry(adapter.cast<AdapterInfo>());
    if (!py::isinstance<py::str>(adapter)) {
        throw py::type_error("adapter must be a str or an AdapterInfo, not " +
                             std::string(py::str(py::type::of(adapter).attr("__name__"))));
    }
    const std::string text = adapter.cast<std::string>();
    const std::optional<AdapterSelector> selector = AdapterSelector::parse(text);
    // An empty result from parse means the text has none of the accepted forms. That is
    // ValueError, a str with a bad value, as opposed to the TypeError above for an object of the
    // wrong type.
    if (!selector) {
        throw py::value_error("adapter '" + text +
                              "': expected 'auto', 'hid:SERIAL', 'legacy:SERIAL' or a device path");
    }
    return *selector;
}

// Registers AdapterInfo before the functions that return it, so that pybind11 can put the Python
// class name into their generated signatures. The server class is created by the caller; this
// function only adds methods to it.
void bindAdapters(py::module_& m, py::class_<Ravlon>& server) {
    py::class_<AdapterInfo>(m, "AdapterInfo",
                            "One adapter present, as adapters() lists it. Pass it to "
                            "Ravlon(adapter=...) or SMBus(...) to open exactly that one.")
        .def_property_readonly(
            "kind", [](const AdapterInfo& a) { return adapterKindName(a.kind); },
            "'hid' or 'legacy'.")
        .def_readonly("path", &AdapterInfo::path, "The device path its layer opens.")
        .def_readonly("vendor_id", &AdapterInfo::vendorId)
        .def_readonly("product_id", &AdapterInfo::productId)
        .def_readonly("serial_number", &AdapterInfo::serialNumber, "'' when it has none.")
        .def_readonly("manufacturer", &AdapterInfo::manufacturer)
        .def_readonly("product", &AdapterInfo::product)
        .def_property_readonly("interface_number", &interfaceOf, "The HID interface, or None.")
        .def_readonly("shared", &AdapterInfo::sharedAcrossProcesses,
                      "True when other processes can reach it: operations then take its lock.")
        .def_property_readonly(
            "selection",
            [](const AdapterInfo& a) {
                // Prefers the serial number, which does not depend on the device path: kind 'hid'
                // with serial 'A1' gives 'hid:A1'. An adapter without a serial has nothing but its
                // path to be named by.
                return a.serialNumber.empty()
                           ? a.path
                           : std::string(adapterKindName(a.kind)) + ":" + a.serialNumber;
            },
            "The text that names exactly this adapter: 'hid:SERIAL', 'legacy:SERIAL' or the path.")
        .def("__repr__", &reprOf);

    m.def(
        "adapters",
        [](std::shared_ptr<UsbIo> usb) {
            // The GIL is released only for the listing itself. pybind11 converts the argument
            // before this body runs and builds the Python list after it returns, when the GIL is
            // held again. None arrives as a null pointer and selects the default layer.
            py::gil_scoped_release nogil;
            return usb ? listAdapters(*usb) : listAdapters();
        },
        py::arg("usb") = py::none(),
        "adapters(usb=None) -> list of AdapterInfo\n\nEvery adapter the layer `usb` (by default "
        "the process-wide one: the hardware) can open, HID adapters first; opens none.");
    m.def(
        "set_adapter_lock_name", [](const std::string& name) { setAdapterLockName(name); },
        py::arg("name"),
        "The name this process records in the adapters' lock files, shown to other processes "
        "that wait for an adapter it holds (by default the program's name).");

    server.def(
        "selectAdapter",
        [](Ravlon& r, py::handle adapter) { r.selectAdapter(selectorArg(adapter)); },
        py::arg("adapter"),
        "Opens this adapter from the next open on: 'auto', 'hid:SERIAL', 'legacy:SERIAL', a "
        "device path or an AdapterInfo.");
    server.def(
        "openedAdapter", [](const Ravlon& r) { return r.openedAdapter(); },
        "The AdapterInfo of the adapter in use, or None before an open succeeded.");
    server.def(
        "setLockTimeout",
        [](Ravlon& r, double seconds) {
            // Written as a negated comparison so that NaN is refused too: every comparison with
            // NaN is false, and `seconds < 0` would let it through.
            if (!(seconds >= 0))
                throw py::value_error("the lock timeout must be at least 0 seconds");
            // duration_cast truncates toward zero, so 0.0015 s is set as 1 ms, and a positive
            // value below 1 ms becomes 0.
            r.setLockTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::duration<double>(seconds)));
        },
        py::arg("seconds"),
        "How long an operation waits while another process holds the adapter (default 2 s); "
        "then it fails with Busy as the last status.");
    server.def(
        "lockTimeout",
        [](const Ravlon& r) { return std::chrono::duration<double>(r.lockTimeout()).count(); },
        "The lock timeout in seconds.");
    server.def(
        "lastLockHolder",
        [](const Ravlon& r) -> py::object {
            // The holder is fetched once and both fields are read from that one result, so the pid
            // and the program name belong together.
            const auto holder = r.lastLockHolder();
            if (!holder) return py::none();
            return py::make_tuple(holder->pid, holder->program);
        },
        "(pid, program) of the process that held the adapter when the last wait ran out, or None.");
    // The empty case is left to describeHolder, which gets the optional as it is; lastLockHolder
    // is the call to use when a script has to tell "no holder" apart.
    server.def(
        "busyMessage", [](const Ravlon& r) { return describeHolder(r.lastLockHolder()); },
        "'held by process N (NAME)': who held the adapter when the last wait ran out.");
}

}  // namespace Korvane::Ravlon::python
