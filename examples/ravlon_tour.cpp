// A short tour of the library: open the adapter and report what was found.
#include <cstdio>

#include "ravlon/Ravlon.h"

using namespace Korvane::Ravlon;

int main() {
    Ravlon server;
    server.oldDongle = true;
    const Status opened = server.OpenPort();
    const LibraryVersion v = Ravlon::get();
    std::printf("Ravlon %d.%d.%d.%d\n", v.major, v.minor, v.build, v.revision);
    if (opened != Successful) {
        std::printf("no adapter found\n");
        return 1;
    }
    std::printf("adapter: %s\n", server.getHID() ? "HID" : "legacy");
    return 0;
}
