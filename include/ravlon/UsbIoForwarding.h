// The base to derive from when implementing UsbIo.
//
// UsbIo's seven operations keep the raw shape the server object calls them
// in: C strings, pointers with a length, out-parameters that may be null and
// an unused `overlapped` argument. UsbIoForwarding implements all seven once,
// checks and unpacks their arguments, and forwards each to one of six hooks
// of the implementing class, which speak in typed terms: which kind of adapter
// to find, which pipe to open, spans instead of pointer and length, report
// lengths as a value. An implementation states only what it does itself:
//
//   class LoopbackUsbIo final : public UsbIoForwarding<LoopbackUsbIo> {
//       friend UsbIoForwarding<LoopbackUsbIo>;  // the hooks may stay private
//
//       bool findAdapter(AdapterKind kind, DevicePath path) {
//           if (kind != AdapterKind::Hid) return false;
//           writePath(path, "loop-hid");
//           return true;
//       }
//       std::int32_t openPipe(std::string_view path, UsbPipe pipe);
//       std::optional<ReportLengths> reportLengths(std::intptr_t handle);
//       std::int32_t write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
//                          std::uint32_t& written);
//       std::int32_t read(std::intptr_t handle, std::span<std::uint8_t> buffer,
//                         std::uint32_t& count);
//       void closePipe(std::intptr_t handle);  // optional: the default does nothing
//       std::vector<AdapterInfo> adapters();     // optional: the default lists what
//                                                // findAdapter finds, by path alone
//   };
//
// What the base guarantees, so that no hook repeats it:
// - findAdapter writes into a zeroed buffer of kDevicePathSize bytes; the
//   caller's buffer receives the path (always NUL-terminated) only when the
//   hook returns true, and stays untouched otherwise. A null buffer finds
//   nothing.
// - openPipe sees only a path that ends within kDevicePathSize bytes and one
//   of the two pipe names; anything else opens nothing (-1).
// - write and read return what the raw call returns (nonzero for success)
//   and store the count of bytes moved, which starts at 0 so that a hook that
//   fails early need not set it; a failed transfer may report a count too (a
//   short write, say). They run on every exchange, so they take the buffer
//   and the count pointer as UsbIo's contract gives them (a buffer of length
//   bytes, a count to store into) and check neither again.
// - Report lengths are stored only where the caller asked for them, and not
//   at all when the hook has none (e.g. for an unknown handle).
//
// The hooks are called directly (the implementing class is a template
// argument, not a second virtual layer), so a call through UsbIo costs one
// virtual call, as if the implementation overrode the seven operations itself.
// Hooks defined in the header inline into the operations by themselves; for
// hooks defined in a source file, instantiate the base in that file, where
// the hooks are visible, and declare that instantiation after the class:
//
//   extern template class UsbIoForwarding<LoopbackUsbIo>;  // LoopbackUsbIo.h
//   template class UsbIoForwarding<LoopbackUsbIo>;         // LoopbackUsbIo.cpp
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ravlon/Adapters.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

// An adapter's two pipes, named by what travels through them.
enum class UsbPipe : std::uint8_t {
    Answers,  // "PIPE00": answers from the adapter
    Frames,   // "PIPE01": frames to the adapter
};

// The report lengths of an opened pipe's device, report id included.
struct ReportLengths {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
};

template <class Implementation>
class UsbIoForwarding : public UsbIo, public AdapterCatalog {
public:
    using DevicePath = std::span<char, kDevicePathSize>;

    static constexpr std::string_view kAnswersPipeName = "PIPE00";
    static constexpr std::string_view kFramesPipeName = "PIPE01";

    static constexpr std::string_view pipeName(UsbPipe pipe) {
        return pipe == UsbPipe::Answers ? kAnswersPipeName : kFramesPipeName;
    }

    // Writes `name` as a NUL-terminated path, cut to fit the buffer.
    static void writePath(DevicePath path, std::string_view name) {
        const std::size_t size = name.size() < path.size() ? name.size() : path.size() - 1;
        std::memcpy(path.data(), name.data(), size);
        path[size] = '\0';
    }

    bool OpenUsbDeviceHID(char* devicePath) override { return find(AdapterKind::Hid, devicePath); }
    bool OpenUsbDevice(char* devicePath) override { return find(AdapterKind::Legacy, devicePath); }

    std::int32_t OpenUsbFile(const char* devicePath, const char* pipeName) override {
        const std::optional<UsbPipe> pipe = pipeNamed(pipeName);
        if (devicePath == nullptr || !pipe) return -1;
        const void* end = std::memchr(devicePath, '\0', kDevicePathSize);
        if (end == nullptr) return -1;
        const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - devicePath);
        return self().openPipe(std::string_view(devicePath, length), *pipe);
    }

    void GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                         std::uint32_t* outLength) override {
        const std::optional<ReportLengths> lengths = self().reportLengths(handle);
        if (!lengths) return;
        store(inLength, lengths->input);
        store(outLength, lengths->output);
    }

    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t /*overlapped*/) override {
        *written = 0;
        return self().write(handle, std::span(buffer, length), *written);
    }

    std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read, std::intptr_t /*overlapped*/) override {
        *read = 0;
        return self().read(handle, std::span(buffer, length), *read);
    }

    void CloseUsbDevice(std::intptr_t handle) override { self().closePipe(handle); }

    std::vector<AdapterInfo> listAdapters() override { return self().adapters(); }

    // A layer with the default list knows nothing of an adapter beyond what
    // the find calls gave, and is not asked again.
    std::optional<AdapterInfo> describeAdapter(AdapterKind kind, std::string_view path) override {
        if constexpr (!hasOwnList()) {
            return std::nullopt;
        } else {
            return AdapterCatalog::describeAdapter(kind, path);
        }
    }

protected:
    // The default for layers whose pipes hold nothing to release.
    void closePipe(std::intptr_t /*handle*/) {}

    // The default list for layers that only find adapters: the one each kind
    // finds, known by its path alone.
    std::vector<AdapterInfo> adapters() {
        std::vector<AdapterInfo> found;
        for (const AdapterKind kind : {AdapterKind::Hid, AdapterKind::Legacy}) {
            std::array<char, kDevicePathSize> path{};
            if (!find(kind, path.data())) continue;
            AdapterInfo info;
            info.kind = kind;
            info.path = path.data();
            found.push_back(std::move(info));
        }
        return found;
    }

private:
    Implementation& self() { return static_cast<Implementation&>(*this); }

    // Whether the implementation lists its adapters itself.
    static constexpr bool hasOwnList() {
        return !std::is_same_v<decltype(&Implementation::adapters),
                               std::vector<AdapterInfo> (UsbIoForwarding::*)()>;
    }

    static void store(std::uint32_t* target, std::uint32_t value) {
        if (target != nullptr) *target = value;
    }

    static std::optional<UsbPipe> pipeNamed(const char* name) {
        if (name == nullptr) return std::nullopt;
        const std::string_view named(name);
        if (named == kAnswersPipeName) return UsbPipe::Answers;
        if (named == kFramesPipeName) return UsbPipe::Frames;
        return std::nullopt;
    }

    bool find(AdapterKind kind, char* devicePath) {
        if (devicePath == nullptr) return false;
        std::array<char, kDevicePathSize> path{};
        if (!self().findAdapter(kind, DevicePath(path))) return false;
        path.back() = '\0';
        std::memcpy(devicePath, path.data(), std::strlen(path.data()) + 1);
        return true;
    }
};

}  // namespace Korvane::Ravlon
