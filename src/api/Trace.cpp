/*
 * Holds two process-wide output targets as atomic pointers, looked up at each request; null stands
 * for the default, std::clog for trace and std::cout for the console.
 */
#include <atomic>
#include <iostream>

#include "ravlon/Trace.h"

namespace Korvane::Ravlon {

namespace {
std::atomic<std::ostream*> traceTarget{nullptr};
std::atomic<std::ostream*> consoleTarget{nullptr};
}  // namespace

std::ostream& traceStream() {
    std::ostream* target = traceTarget.load(std::memory_order_acquire);
    return target ? *target : std::clog;
}

// The stream is not owned and must outlive its use; null restores std::clog.
void setTraceStream(std::ostream* stream) { traceTarget.store(stream, std::memory_order_release); }

std::ostream& consoleStream() {
    std::ostream* target = consoleTarget.load(std::memory_order_acquire);
    return target ? *target : std::cout;
}

void setConsoleStream(std::ostream* stream) {
    consoleTarget.store(stream, std::memory_order_release);
}

}  // namespace Korvane::Ravlon
