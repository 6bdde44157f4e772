// Shared pieces of the extension module ravlon._ravlon: the Python enum
// types, argument checks and buffer views.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ravlon/Adapters.h"

namespace Korvane::Ravlon {
class Ravlon;
namespace pmbus {
enum class BusFault : std::uint8_t;
}
}  // namespace Korvane::Ravlon

namespace Korvane::Ravlon::python {

namespace py = pybind11;

// A Python enum.IntEnum type made from a table of names and values, with the
// members kept in an array so that a C++ value becomes its member by one
// index. Values outside the table come back as plain ints.
class IntEnumType {
public:
    struct Member {
        const char* name;
        std::int32_t value;
    };

    void create(py::module_& module, const char* name, std::span<const Member> members,
                const char* doc);
    py::object member(std::int32_t value) const;
    py::handle type() const { return type_; }

private:
    py::handle type_;                  // owned for the life of the process
    std::vector<py::handle> byValue_;  // index: value - lowest_
    std::int32_t lowest_ = 0;
};

IntEnumType& statusEnum();
IntEnumType& busProtocolEnum();
IntEnumType& adapterPresenceEnum();
IntEnumType& busFaultEnum();

// An int argument (or an object with __index__) in [low, high]: TypeError for
// other types (bool included), ValueError out of range, both naming it.
std::int64_t integerArg(py::handle value, const char* what, std::int64_t low, std::int64_t high);

// An integer argument in [low, high], else ValueError naming the argument.
std::int64_t checkedRange(std::int64_t value, const char* what, std::int64_t low,
                          std::int64_t high);
inline std::uint8_t checkedByte(std::int64_t value, const char* what) {
    return static_cast<std::uint8_t>(checkedRange(value, what, 0, 0xFF));
}
inline std::uint16_t checkedWord(std::int64_t value, const char* what) {
    return static_cast<std::uint16_t>(checkedRange(value, what, 0, 0xFFFF));
}
inline std::uint32_t checkedU32(std::int64_t value, const char* what) {
    return static_cast<std::uint32_t>(checkedRange(value, what, 0, 0xFFFFFFFFLL));
}
inline std::int32_t checkedI32(std::int64_t value, const char* what) {
    return static_cast<std::int32_t>(checkedRange(value, what, INT32_MIN, INT32_MAX));
}

// The bytes of a bytes-like object, or of an iterable of ints in 0..255
// (TypeError or ValueError otherwise). Holds the buffer until destroyed.
class ByteArgument {
public:
    ByteArgument(py::handle object, const char* what);
    ~ByteArgument();
    ByteArgument(const ByteArgument&) = delete;
    ByteArgument& operator=(const ByteArgument&) = delete;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    Py_buffer view_{};
    bool held_ = false;
    py::object converted_;
    std::span<const std::uint8_t> bytes_;
};

// A writable, contiguous buffer of unsigned 32-bit items (array('I'),
// numpy.uint32, ...), else TypeError. Holds the buffer until destroyed.
class WordArray {
public:
    WordArray(py::handle object, const char* what);
    ~WordArray();
    WordArray(const WordArray&) = delete;
    WordArray& operator=(const WordArray&) = delete;
    std::span<std::uint32_t> words() const { return words_; }

private:
    Py_buffer view_{};
    std::span<std::uint32_t> words_;
};

void bindEnums(py::module_& m);
void bindConverter(py::module_& m);
void bindServer(py::module_& m);
void bindSimulator(py::module_& m);
void bindPmbus(py::module_& m);
void bindConsole(py::module_& m);
void bindSmbus(py::module_& m);
void bindFaults(py::module_& m);

// Raises OSError with the fault's errno (Python's value) and the message
// "<strerror>: <what> (<the fault's sentence>)".
[[noreturn]] void raiseBusFault(pmbus::BusFault fault, const std::string& what);
void bindExclusive(py::module_& m, py::class_<Ravlon>& server);
void bindAdapters(py::module_& m, py::class_<Ravlon>& server);
// A selection from Python: a str ('auto', 'hid:SERIAL', ...) or an
// AdapterInfo; TypeError or ValueError otherwise.
AdapterSelector selectorArg(py::handle adapter);

}  // namespace Korvane::Ravlon::python
