// The configfs side of the legacy form: a USB gadget with one configuration
// and one FunctionFS function, its functionfs mount, and the binding to a
// device controller (dummy_hcd's "dummy_udc.0" in a test machine).
//
// Every step that succeeds registers its undo; teardown() runs them in
// reverse, so an interrupted set-up leaves nothing behind either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Korvane::Ravlon::virtual_adapter {

struct GadgetSettings {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string gadgetName = "ravlon-virtual-adapter";
    std::string instance = "ravlon";  // functionfs instance (function "ffs.<instance>")
    std::string ffsDir = "/run/ravlon-virtual-adapter/ffs";
    std::string udc;  // empty: the first controller in /sys/class/udc
    std::string configfs = "/sys/kernel/config";
    std::string productName = "Ravlon virtual legacy adapter";
    std::string serial = "0001";
};

class FfsGadget {
public:
    explicit FfsGadget(GadgetSettings settings);
    ~FfsGadget();
    FfsGadget(const FfsGadget&) = delete;
    FfsGadget& operator=(const FfsGadget&) = delete;

    // Creates the gadget and mounts functionfs at settings.ffsDir.
    bool create();
    // Binds the gadget to the controller; call once the function's
    // descriptors are written to ep0.
    bool bind();
    // Detaches the gadget from the controller: the host sees the device leave.
    void unbind();
    void teardown();

    const std::string& ffsDir() const { return settings_.ffsDir; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);
    bool makeDir(const std::string& path);
    bool writeText(const std::string& path, const std::string& text);
    bool mountConfigfs();
    std::string chooseUdc();

    GadgetSettings settings_;
    std::string root_;
    bool bound_ = false;
    std::vector<std::function<void()>> undo_;
    std::string error_;
};

}  // namespace Korvane::Ravlon::virtual_adapter
