// The library's console lines (a bad PEC on a checked read, the page scan's
// findings) go to Python's logging, logger "ravlon", instead of the process's
// standard output, where they would mix with a script's own output.
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "Bindings.h"
#include "ravlon/Trace.h"

namespace Korvane::Ravlon::python {

namespace {

// Collects characters up to each newline and hands the line to logging.
// Lines are written while an exchange runs with the GIL released, so the
// GIL is taken for the call into Python; no library lock is taken while the
// GIL is held, so that order cannot deadlock.
class LoggingBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        std::string complete;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (ch != '\n') {
                line_.push_back(traits_type::to_char_type(ch));
                return ch;
            }
            complete.swap(line_);
        }
        emit(complete);
        return ch;
    }

private:
    static void emit(const std::string& line) {
        if (Py_IsInitialized() == 0 || _Py_IsFinalizing() != 0) return;
        py::gil_scoped_acquire gil;
        try {
            py::module_::import("logging").attr("getLogger")("ravlon").attr("warning")(line);
        } catch (py::error_already_set& e) {
            // A failing log handler must not reach the library, which knows no exceptions.
            e.discard_as_unraisable("ravlon console line");
        }
    }

    std::mutex mutex_;
    std::string line_;
};

LoggingBuffer& loggingBuffer() {
    static auto* buffer = new LoggingBuffer;  // lives as long as the process
    return *buffer;
}

std::ostream& loggingStream() {
    static auto* stream = new std::ostream(&loggingBuffer());
    return *stream;
}

}  // namespace

void bindConsole(py::module_& m) {
    setConsoleStream(&loggingStream());
    // Back to standard output before the interpreter goes away.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { setConsoleStream(nullptr); }));
    m.def(
        "console_to_logging", [](bool on) { setConsoleStream(on ? &loggingStream() : nullptr); },
        py::arg("on") = true,
        "True (the default on import): the library's console lines go to the logger "
        "\"ravlon\" as warnings; False: to standard output, as in C++ programs.");
}

}  // namespace Korvane::Ravlon::python
