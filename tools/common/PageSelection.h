// Reaching one page of a multi-page device with the PAGE command (0x00), and
// leaving the device's PAGE as it was found.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

class PageSelection {
public:
    // Reads the device's PAGE; known() tells whether the device answered.
    PageSelection(Ravlon& server, std::uint8_t address);
    // The device's PAGE as read elsewhere (a bundled read of many devices').
    PageSelection(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> page)
        : server_(server), address_(address), original_(page), current_(page) {}
    // Puts PAGE back; failures here go unreported (see restore()).
    ~PageSelection();
    PageSelection(const PageSelection&) = delete;
    PageSelection& operator=(const PageSelection&) = delete;

    bool known() const { return original_.has_value(); }
    std::optional<std::uint8_t> original() const { return original_; }
    std::optional<std::uint8_t> current() const { return current_; }

    // Writes PAGE when the device is not on `page` already; false when the
    // device refuses it. The write joins the batch in bundle mode.
    bool select(std::uint8_t page);
    // Writes the original PAGE back when it was changed; false on failure.
    bool restore();
    // After a batch that failed: whether its PAGE writes arrived is unknown,
    // so the next select and the restore write PAGE whatever it seemed to be.
    void forget() { current_.reset(); }

private:
    Ravlon& server_;
    std::uint8_t address_;
    std::optional<std::uint8_t> original_;
    std::optional<std::uint8_t> current_;
};

// Runs `work` on page `page` of the device (on its current page when no page
// is given) and puts PAGE back; a BusError when PAGE cannot be used.
void onPage(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> page,
            const std::function<void()>& work);

}  // namespace Korvane::Ravlon::cli
