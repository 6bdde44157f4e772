// Several simulated adapters behind one USB access layer, as on a bench with
// several adapters plugged in. Adapter NAME shows the paths "NAME/sim-hid" and
// "NAME/sim-legacy" and its own serial number; each frame reaches only the
// adapter whose pipe it was written to. With `shared`, the list entries say
// that other processes can reach the adapters, so that operations take their
// lock files, as over real adapters.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/Simulator.h"
#include "ravlon/UsbIoForwarding.h"

namespace Korvane::Ravlon::testing {

// Makes several simulated adapters answer as one USB layer by packing a slot number into the
// handles it gives out. add() puts an adapter into the list; adapters() and findAdapter() show it
// under a path that begins with its slot name, and openPipe() uses that prefix to find the slot
// again. The handle returned carries the slot position above the adapter's own handle, so later
// calls split it with adapterOf() and inner() before passing it on. Slots are appended and not
// removed, which keeps earlier handles tied to the same adapter.
class SimulatedRack final : public UsbIoForwarding<SimulatedRack> {
public:
    explicit SimulatedRack(bool shared = false) : shared_(shared) {}

    // The rack and the caller share the adapter, so a test can go on steering it while calls reach
    // it through the rack. Names must differ and hold no slash: openPipe() stops at the first slot
    // with a matching name and cuts the path at its first slash.
    std::shared_ptr<SimulatedAdapter> add(const std::string& name, const std::string& serial,
                                          AdapterPresence presence = AdapterPresence::Hid) {
        auto adapter = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard(), presence);
        adapter->setIdentity(name, serial);
        slots_.push_back({name, adapter});
        return adapter;
    }

private:
    friend UsbIoForwarding<SimulatedRack>;

    struct Slot {
        std::string name;
        std::shared_ptr<SimulatedAdapter> adapter;
    };
    // The low 16 bits hold the adapter's own handle, the bits above them the slot position plus
    // one. Handle 3 of the second adapter becomes (2 << 16) | 3 = 0x20003. An adapter handle wider
    // than 16 bits would run into the slot number.
    static constexpr int kHandleShift = 16;

    // Takes the first entry of the wanted kind in the order of adapters(), so among several the
    // adapter added first wins. Without a match the path buffer is left as it was.
    bool findAdapter(AdapterKind kind, DevicePath path) {
        for (const AdapterInfo& info : adapters()) {
            if (info.kind != kind) continue;
            writePath(path, info.path);
            return true;
        }
        return false;
    }

    std::vector<AdapterInfo> adapters() {
        std::vector<AdapterInfo> found;
        for (const Slot& slot : slots_) {
            for (AdapterInfo info : slot.adapter->listAdapters()) {
                info.path = slot.name + "/" + info.path;
                info.sharedAcrossProcesses = shared_;
                found.push_back(std::move(info));
            }
        }
        // HID adapters first, as a real layer lists them.
        std::stable_partition(found.begin(), found.end(),
                              [](const AdapterInfo& a) { return a.kind == AdapterKind::Hid; });
        return found;
    }

    // Undoes the prefix that adapters() put on: "B/sim-hid" opens "sim-hid" on the slot named B. A
    // path without a slash, an unknown name and an open the adapter refuses give -1.
    std::int32_t openPipe(std::string_view path, UsbPipe pipe) {
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) return -1;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].name != path.substr(0, slash)) continue;
            // Copied into a string because OpenUsbFile() gets a C string, and a string_view does
            // not promise a terminating zero.
            const std::string inner(path.substr(slash + 1));
            const std::int32_t handle =
                slots_[i].adapter->OpenUsbFile(inner.c_str(), std::string(pipeName(pipe)).c_str());
            if (handle == -1) return -1;
            return static_cast<std::int32_t>((i + 1) << kHandleShift) | handle;
        }
        return -1;
    }

    SimulatedAdapter* adapterOf(std::intptr_t handle) const {
        // Handle 0 and other values below 0x10000 shift to 0, which names no slot because slot
        // numbers start at 1. A handle of -1 stays -1, turns into a huge unsigned index and fails
        // the upper bound.
        const auto index = static_cast<std::size_t>(handle >> kHandleShift);
        return index >= 1 && index <= slots_.size() ? slots_[index - 1].adapter.get() : nullptr;
    }
    static std::intptr_t inner(std::intptr_t handle) {
        return handle & ((std::intptr_t{1} << kHandleShift) - 1);
    }

    std::optional<ReportLengths> reportLengths(std::intptr_t handle) {
        SimulatedAdapter* adapter = adapterOf(handle);
        if (adapter == nullptr) return std::nullopt;
        ReportLengths lengths;
        adapter->GetReportBufLen(inner(handle), &lengths.input, &lengths.output);
        return lengths;
    }

    // A handle that names no slot returns 0 and leaves `written` as the caller set it.
    std::int32_t write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                       std::uint32_t& written) {
        SimulatedAdapter* adapter = adapterOf(handle);
        if (adapter == nullptr) return 0;
        return adapter->WriteUsbFile(inner(handle), bytes.data(),
                                     static_cast<std::uint32_t>(bytes.size()), &written, 0);
    }

    std::int32_t read(std::intptr_t handle, std::span<std::uint8_t> buffer, std::uint32_t& count) {
        SimulatedAdapter* adapter = adapterOf(handle);
        if (adapter == nullptr) return 0;
        return adapter->ReadUsbFile(inner(handle), buffer.data(),
                                    static_cast<std::uint32_t>(buffer.size()), &count, 0);
    }

    void closePipe(std::intptr_t handle) {
        if (SimulatedAdapter* adapter = adapterOf(handle)) adapter->CloseUsbDevice(inner(handle));
    }

    bool shared_;
    std::vector<Slot> slots_;
};

}  // namespace Korvane::Ravlon::testing
