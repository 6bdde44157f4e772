#include "PageSelection.h"

#include "BusProbe.h"
#include "Errors.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

PageSelection::PageSelection(Ravlon& server, std::uint8_t address)
    : server_(server), address_(address) {
    std::uint32_t page = 0;
    if (server_.get_Data(checkedKind(server_, ReadWriteByte), pmbus::kPage, address_, page) ==
        Successful) {
        original_ = static_cast<std::uint8_t>(page);
        current_ = original_;
    }
}

PageSelection::~PageSelection() { restore(); }

bool PageSelection::select(std::uint8_t page) {
    if (current_ == page) return true;
    if (server_.put_Data(checkedKind(server_, ReadWriteByte), pmbus::kPage, address_, page, false,
                         0) == Successful) {
        current_ = page;
        return true;
    }
    // Refused: read where the device is now. In bundle mode that read would
    // overtake the batch, so the page stays unknown and the next select writes.
    current_.reset();
    std::uint32_t now = 0;
    if (!server_.getBundle() && server_.get_Data(checkedKind(server_, ReadWriteByte), pmbus::kPage,
                                                 address_, now) == Successful) {
        current_ = static_cast<std::uint8_t>(now);
    }
    return false;
}

bool PageSelection::restore() {
    if (!original_ || current_ == original_) return true;
    return select(*original_);
}

void onPage(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> page,
            const std::function<void()>& work) {
    if (!page) {
        work();
        return;
    }
    // The PAGE read, the write, the work and the restore as one unit: no
    // other thread of this process moves the page in between.
    ExclusiveBus hold(server);
    PageSelection selection(server, address);
    // Why, in words: a device that is not there, or one that refused PAGE
    // (its STATUS_CML flags named).
    if (!selection.known())
        throw BusError(
            failedAt(server, address, "read of PAGE at " + addressText(address), Failed));
    if (!selection.select(*page)) {
        throw BusError(failedAt(
            server, address,
            "selecting page " + std::to_string(*page) + " at " + addressText(address), Failed));
    }
    work();
    if (!selection.restore()) {
        throw BusError(failed("putting PAGE at " + addressText(address) + " back to " +
                                  std::to_string(*selection.original()),
                              Failed));
    }
}

}  // namespace Korvane::Ravlon::cli
