// The server object's state behind the public class Ravlon: its four layers,
// each holding the ones below it by reference.
//
//     Ravlon -> operations -> transactions -> bundle mode -> link -> UsbIo
//                          \---------------------------/
//
// Ravlon forwards each public operation to the layer that serves it: the
// guarded operations to `operations`, the public builders to `transactions`,
// the bundle-mode switches and flushes to `bundle`, the connection to `link`.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "bundle/BundleMode.h"
#include "link/Link.h"
#include "operations/Operations.h"
#include "ravlon/Ravlon.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

class Server {
public:
    Server(std::shared_ptr<UsbIo> usb, const bool& oldDongle)
        : link(std::move(usb), oldDongle),
          bundle(link),
          transactions(link, bundle),
          operations(link, bundle, transactions) {}

    // Closes the connection and drops a batch still waiting: the next open
    // starts out of bundle mode with empty queues.
    void dispose() {
        link.close();
        (void)bundle.drop();
    }

    Link link;
    BundleMode bundle;
    Transactions transactions;
    Operations operations;
};

}  // namespace Korvane::Ravlon::internal
