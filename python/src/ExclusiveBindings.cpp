// Several operations as one unit from Python: Ravlon.exclusive(work) and the
// context manager ExclusiveBus(server), both over the library's ExclusiveBus.
//
// The lock is taken with the GIL released: a thread that waits for it must
// not keep the other Python threads (one of which may hold the lock) from
// running. The hold ends on the thread that took it, as the library asks.
#include <optional>
#include <thread>

#include "Bindings.h"
#include "ravlon/Adapters.h"
#include "ravlon/BusFaults.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::python {

namespace {

class ExclusiveHold {
public:
    explicit ExclusiveHold(py::object server)
        : server_(std::move(server)), raw_(server_.cast<Ravlon*>()) {}

    py::object enter() {
        if (hold_) throw py::value_error("this ExclusiveBus is already held");
        {
            py::gil_scoped_release nogil;
            hold_.emplace(*raw_);
        }
        if (hold_->status() == Busy) {
            hold_.reset();
            raiseBusFault(pmbus::BusFault::AdapterBusy,
                          "exclusive hold: adapter " + describeHolder(raw_->lastLockHolder()));
        }
        owner_ = std::this_thread::get_id();
        return server_;
    }

    void exit(const py::args&) {
        if (!hold_) throw py::value_error("this ExclusiveBus is not held");
        if (owner_ != std::this_thread::get_id()) {
            throw py::value_error("an ExclusiveBus must end on the thread that began it");
        }
        hold_.reset();
    }

private:
    py::object server_;
    Ravlon* raw_;
    std::optional<ExclusiveBus> hold_;
    std::thread::id owner_;
};

}  // namespace

void bindExclusive(py::module_& m, py::class_<Ravlon>& server) {
    py::class_<ExclusiveHold>(m, "ExclusiveBus",
                              "ExclusiveBus(server): a context manager that holds the process-wide "
                              "operation lock, so that the operations in its block (on any server "
                              "object of this thread) run as one unit and no other thread's "
                              "operation runs in between. Holds nest within a thread.")
        .def(py::init<py::object>(), py::arg("server"))
        .def("__enter__", &ExclusiveHold::enter, "Takes the lock; returns the server object.")
        .def("__exit__", &ExclusiveHold::exit, "Ends the hold.");
    server.def(
        "exclusive",
        [](py::object self, py::function work) {
            ExclusiveHold hold(self);
            hold.enter();
            return work(self);  // the hold ends with `hold`, after an exception too
        },
        py::arg("work"),
        "exclusive(work) -> the result of work(server)\n\n"
        "Runs work(server) under one hold of the process-wide operation lock (see "
        "ExclusiveBus); an exception raised by work ends the hold and propagates.");
}

}  // namespace Korvane::Ravlon::python
