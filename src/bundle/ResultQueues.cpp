// The result queues: placeholders and the queue reset.
#include "bundle/BundleMode.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

// A slot of its own for a batched write, so that slot numbers follow the
// sequence of batched transactions; it always delivers 0. Pushed while the
// batch holds no pairs, it is delivered by the next flush with extraction
// even when that flush has nothing to send (see BundleFlush.cpp).
void BundleMode::pushPlaceholder() {
    // Out of memory the placeholder is not queued; the queues stay in step.
    if (!batch_.makeRoomForRead()) return;
    batch_.queue(PendingRead::placeholder());
}

// Discards every queued entry, with the values of entries already resolved.
// The bundle buffer stays as it is.
void BundleMode::clearQueues() {
    std::ostream& trace = traceStream();
    // One queue holds both what the two lines count: positions and kinds.
    trace << "index_queue count = " << batch_.queued() << '\n';
    trace << "prot_queue count = " << batch_.queued() << '\n';
    trace.flush();
    batch_.clearQueue();
}

}  // namespace Korvane::Ravlon::internal
