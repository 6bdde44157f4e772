// Ending a bus transaction that a failed exchange may have left open.
//
// A transaction that spans frames holds the bus between them. When one of its
// exchanges fails (the answer lost or cut short, the adapter busy past the
// poll limit), the adapter may have run the frame and still hold the bus, a
// device perhaps in the middle of sending. The next operation's START would
// then find a bus that is not free. One byte read without acknowledge and
// followed by STOP ends whatever is under way: a sending device stops at the
// NACK, a receiving one sees the STOP, and an adapter that has already
// released the bus refuses the read without touching it.
#include <array>

#include "base/Frame.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

void Link::endHeldTransaction() {
    std::array<std::uint8_t, kHidFrameSize> request{};
    std::array<std::uint8_t, kHidFrameSize> answer{};
    Frame frame(request);
    frame.setPairCount(1);
    frame.setPair(1, control::kReadLast, 0);
    // The failed operation reports its own status; this exchange's is dropped.
    (void)exchange(request, answer);
}

}  // namespace Korvane::Ravlon::internal
