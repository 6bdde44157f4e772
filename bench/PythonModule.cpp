// The extension module _ravlon_bench for bench/python: the instant adapter
// as a ravlon.UsbIo, and the same word read timed in a C++ loop, so that one
// run compares a read from Python with the read from C++ on one server object.
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "InstantUsbIo.h"
#include "ravlon/Ravlon.h"

namespace py = pybind11;
using namespace Korvane::Ravlon;

namespace {

// Nanoseconds for `count` READ_VIN word reads through get_Data; -1 when one failed.
double cppWordReads(Ravlon& server, std::int64_t count) {
    py::gil_scoped_release nogil;
    std::uint32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < count; ++i) {
        if (server.get_Data(ReadWriteWord, 0x88, 0xB0, value) != Successful) return -1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count();
}

}  // namespace

PYBIND11_MODULE(_ravlon_bench, m) {
    m.doc() = "Benchmark helpers: the instant adapter and the C++ word-read loop.";
    py::module_::import("ravlon._ravlon");  // registers the UsbIo and Ravlon types
    py::class_<bench::InstantUsbIo, UsbIo, std::shared_ptr<bench::InstantUsbIo>>(
        m, "InstantAdapter", "An in-process HID adapter that answers every frame at once.")
        .def(py::init<>())
        .def_property_readonly("exchanges", &bench::InstantUsbIo::exchanges);
    m.def("cpp_word_reads", &cppWordReads, py::arg("server"), py::arg("count"),
          "Nanoseconds for `count` get_Data word reads from C++; -1 when one failed.");
}
