// Where the library writes its few lines of text: trace lines (the queue
// counts of Ravlon::clearQueues) and console lines (a bad PEC on a verified
// read, the page scan's lines).
#pragma once

#include <ostream>
#include "ravlon/Export.h"

namespace Korvane::Ravlon {

// The stream trace lines go to; standard error (std::clog) unless replaced.
RAVLON_API std::ostream& traceStream();

// Replaces the trace stream; nullptr restores std::clog. The stream must
// outlive its use. Not synchronised with running operations.
RAVLON_API void setTraceStream(std::ostream* stream);

// The stream console lines go to; standard output (std::cout) unless replaced.
RAVLON_API std::ostream& consoleStream();

// Replaces the console stream; nullptr restores std::cout. The stream must
// outlive its use. Not synchronised with running operations: lines written by
// operations on several threads meet in it as the stream allows.
RAVLON_API void setConsoleStream(std::ostream* stream);

}  // namespace Korvane::Ravlon
