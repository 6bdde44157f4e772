// The trace output: where the library writes its few trace lines (the queue
// counts of Ravlon::clearQueues). Console lines (bad PEC, the page scan) go to
// standard output.
#pragma once

#include <ostream>
#include "ravlon/Export.h"

namespace Korvane::Ravlon {

// The stream trace lines go to; standard error (std::clog) unless replaced.
RAVLON_API std::ostream& traceStream();

// Replaces the trace stream; nullptr restores std::clog. The stream must
// outlive its use. Not synchronised with running operations.
RAVLON_API void setTraceStream(std::ostream* stream);

}  // namespace Korvane::Ravlon
