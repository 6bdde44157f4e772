// The poller's opener over a server object on the simulated adapter: it
// opens the port, or says there is no adapter while the simulator is
// unplugged.
#pragma once

#include "Poller.h"

namespace Korvane::Ravlon::serve {

inline AdapterOpener simulatedOpener(Ravlon& server) {
    return [&server] {
        OpenedAdapter opened;
        if (server.OpenPort() == Successful)
            opened.server = &server;
        else
            opened.error = "no adapter";
        return opened;
    };
}

}  // namespace Korvane::Ravlon::serve
