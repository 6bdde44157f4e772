// Construction and disposal of the server object.
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

Ravlon::Ravlon() : Ravlon(defaultUsbIo()) {}

// Touches no adapter: the handles hold 0 ("never opened") until OpenPort.
Ravlon::Ravlon(std::shared_ptr<UsbIo> usb) : m_usb(std::move(usb)) {}

Ravlon::~Ravlon() {
    try {
        CloseConnection();
    } catch (...) {
        // A destructor must not throw; the handles are gone with the object.
    }
}

// A batch still waiting is dropped with the connection: the next open starts
// out of bundle mode with empty queues.
void Ravlon::Dispose() {
    CloseConnection();
    dropBatch();
}

bool Ravlon::getHID() const { return m_bUsbHID; }

}  // namespace Korvane::Ravlon
