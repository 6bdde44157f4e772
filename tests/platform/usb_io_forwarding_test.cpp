// UsbIoForwarding: what the seven raw operations hand to an implementation's
// hooks, and what reaches the caller when a hook refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ravlon/UsbIoForwarding.h"

namespace Korvane::Ravlon {
namespace {

// Records what each hook was given and answers as the test sets it up.
class ProbeUsbIo final : public UsbIoForwarding<ProbeUsbIo> {
public:
    // Set-up.
    std::string adapterPath = "probe-hid";
    bool adapterFound = true;
    bool scribbleOnRefusal = false;  // the hook writes a path and then says no
    std::optional<ReportLengths> lengths = ReportLengths{65, 66};
    std::int32_t transferResult = 1;
    std::optional<std::uint32_t> transferCount;  // unset: the hook leaves the count alone

    // What the hooks saw.
    std::vector<AdapterKind> kinds;
    std::vector<std::pair<std::string, UsbPipe>> pipes;
    std::vector<std::size_t> spanSizes;
    std::vector<const void*> spanData;
    std::vector<std::intptr_t> closed;

private:
    friend UsbIoForwarding<ProbeUsbIo>;

    bool findAdapter(AdapterKind kind, DevicePath path) {
        kinds.push_back(kind);
        if (scribbleOnRefusal) writePath(path, "half-written");
        if (!adapterFound || scribbleOnRefusal) return false;
        writePath(path, adapterPath);
        return true;
    }
    std::int32_t openPipe(std::string_view path, UsbPipe pipe) {
        pipes.emplace_back(std::string(path), pipe);
        return pipe == UsbPipe::Answers ? 7 : 8;
    }
    std::optional<ReportLengths> reportLengths(std::intptr_t) const { return lengths; }
    std::int32_t write(std::intptr_t, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
        return transfer(bytes.data(), bytes.size(), written);
    }
    std::int32_t read(std::intptr_t, std::span<std::uint8_t> buffer, std::uint32_t& count) {
        return transfer(buffer.data(), buffer.size(), count);
    }
    void closePipe(std::intptr_t handle) { closed.push_back(handle); }

    std::int32_t transfer(const void* data, std::size_t size, std::uint32_t& count) {
        spanData.push_back(data);
        spanSizes.push_back(size);
        if (transferCount) count = *transferCount;
        return transferResult;
    }
};

// An implementation with nothing to release keeps the default closePipe.
class NoCloseUsbIo final : public UsbIoForwarding<NoCloseUsbIo> {
    friend UsbIoForwarding<NoCloseUsbIo>;
    bool findAdapter(AdapterKind, DevicePath) { return false; }
    std::int32_t openPipe(std::string_view, UsbPipe) { return -1; }
    std::optional<ReportLengths> reportLengths(std::intptr_t) const { return std::nullopt; }
    std::int32_t write(std::intptr_t, std::span<const std::uint8_t>, std::uint32_t&) { return 0; }
    std::int32_t read(std::intptr_t, std::span<std::uint8_t>, std::uint32_t&) { return 0; }
};

using Path = std::array<char, UsbIo::kDevicePathSize>;

TEST(UsbIoForwarding, FindingAnAdapterWritesItsPathOnlyWhenOneIsFound) {
    ProbeUsbIo usb;
    UsbIo& io = usb;
    Path path{};
    path.fill('#');
    ASSERT_TRUE(io.OpenUsbDeviceHID(path.data()));
    EXPECT_STREQ(path.data(), "probe-hid");
    EXPECT_EQ(path[10], '#') << "only the path and its NUL are written";

    usb.adapterPath = "probe-legacy";
    ASSERT_TRUE(io.OpenUsbDevice(path.data()));
    EXPECT_STREQ(path.data(), "probe-legacy");
    EXPECT_EQ(usb.kinds, (std::vector{AdapterKind::Hid, AdapterKind::Legacy}));

    // A refusal leaves the caller's buffer as it was, even where the hook
    // had begun to write.
    for (const bool scribble : {false, true}) {
        usb.adapterFound = false;
        usb.scribbleOnRefusal = scribble;
        Path untouched{};
        untouched.fill('#');
        EXPECT_FALSE(io.OpenUsbDeviceHID(untouched.data()));
        EXPECT_EQ(untouched[0], '#') << scribble;
    }

    // No buffer: nothing found, the hook is not asked.
    usb.kinds.clear();
    EXPECT_FALSE(io.OpenUsbDeviceHID(nullptr));
    EXPECT_TRUE(usb.kinds.empty());
}

TEST(UsbIoForwarding, APathTooLongForTheBufferIsCutAndTerminated) {
    ProbeUsbIo usb;
    usb.adapterPath = std::string(2 * UsbIo::kDevicePathSize, 'p');
    Path path{};
    path.fill('#');
    ASSERT_TRUE(static_cast<UsbIo&>(usb).OpenUsbDeviceHID(path.data()));
    EXPECT_EQ(path.back(), '\0');
    EXPECT_EQ(std::strlen(path.data()), UsbIo::kDevicePathSize - 1);
}

TEST(UsbIoForwarding, PipesAreOpenedByNameAndAnythingElseOpensNothing) {
    ProbeUsbIo usb;
    UsbIo& io = usb;
    EXPECT_EQ(io.OpenUsbFile("dev", "PIPE00"), 7);
    EXPECT_EQ(io.OpenUsbFile("dev", "PIPE01"), 8);
    ASSERT_EQ(usb.pipes.size(), 2u);
    EXPECT_EQ(usb.pipes[0], std::make_pair(std::string("dev"), UsbPipe::Answers));
    EXPECT_EQ(usb.pipes[1], std::make_pair(std::string("dev"), UsbPipe::Frames));
    EXPECT_EQ(ProbeUsbIo::pipeName(UsbPipe::Answers), "PIPE00");
    EXPECT_EQ(ProbeUsbIo::pipeName(UsbPipe::Frames), "PIPE01");

    // A path without its NUL inside the path buffer's size is not read past it.
    std::vector<char> unterminated(UsbIo::kDevicePathSize + 8, 'p');
    std::vector<char> longest(UsbIo::kDevicePathSize, 'p');
    longest.back() = '\0';
    const struct {
        const char* path;
        const char* pipe;
    } refused[] = {
        {"dev", "PIPE02"},
        {"dev", "PIPE0"},
        {"dev", "pipe00"},
        {"dev", ""},
        {"dev", nullptr},
        {nullptr, "PIPE00"},
        {unterminated.data(), "PIPE00"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(io.OpenUsbFile(c.path, c.pipe), -1) << (c.pipe ? c.pipe : "(null)");
    }
    EXPECT_EQ(usb.pipes.size(), 2u) << "no refused open reaches the hook";
    EXPECT_EQ(io.OpenUsbFile(longest.data(), "PIPE00"), 7);
    EXPECT_EQ(usb.pipes.back().first.size(), UsbIo::kDevicePathSize - 1);
}

TEST(UsbIoForwarding, ReportLengthsAreStoredWhereAskedAndOnlyWhenKnown) {
    ProbeUsbIo usb;
    UsbIo& io = usb;
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    io.GetReportBufLen(7, &in, &out);
    EXPECT_EQ(in, 65u);
    EXPECT_EQ(out, 66u);
    in = 0;
    io.GetReportBufLen(7, &in, nullptr);
    EXPECT_EQ(in, 65u);
    io.GetReportBufLen(7, nullptr, &out);

    usb.lengths = std::nullopt;
    in = out = 123;
    io.GetReportBufLen(99, &in, &out);
    EXPECT_EQ(in, 123u);
    EXPECT_EQ(out, 123u);
}

TEST(UsbIoForwarding, TransfersSeeTheCallersBytesAndReportTheirCount) {
    ProbeUsbIo usb;
    UsbIo& io = usb;
    std::array<std::uint8_t, 65> report{};
    // The hook's count and result reach the caller as they are: a short
    // write reports its count with a failure.
    usb.transferCount = 64;
    usb.transferResult = 0;
    std::uint32_t written = 999;
    EXPECT_EQ(io.WriteUsbFile(8, report.data(), 65, &written, 0), 0);
    EXPECT_EQ(written, 64u);
    usb.transferCount = 65;
    usb.transferResult = 1;
    std::uint32_t read = 999;
    EXPECT_EQ(io.ReadUsbFile(7, report.data(), 65, &read, 0), 1);
    EXPECT_EQ(read, 65u);
    EXPECT_EQ(usb.spanSizes, (std::vector<std::size_t>{65, 65}));
    EXPECT_EQ(usb.spanData, (std::vector<const void*>{report.data(), report.data()}));

    // A hook that fails without a word about the count reports none moved,
    // whatever the caller's variable held.
    usb.transferCount.reset();
    usb.transferResult = 0;
    written = read = 999;
    EXPECT_EQ(io.WriteUsbFile(8, report.data(), 65, &written, 0), 0);
    EXPECT_EQ(io.ReadUsbFile(7, report.data(), 65, &read, 0), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(read, 0u);
}

TEST(UsbIoForwarding, ClosingReachesTheHookOrTheDefault) {
    ProbeUsbIo usb;
    static_cast<UsbIo&>(usb).CloseUsbDevice(7);
    static_cast<UsbIo&>(usb).CloseUsbDevice(-1);
    EXPECT_EQ(usb.closed, (std::vector<std::intptr_t>{7, -1}));

    NoCloseUsbIo quiet;
    UsbIo& io = quiet;
    io.CloseUsbDevice(7);  // the default: nothing to release
    Path path{};
    EXPECT_FALSE(io.OpenUsbDeviceHID(path.data()));
    EXPECT_EQ(io.OpenUsbFile("dev", "PIPE00"), -1);
}

}  // namespace
}  // namespace Korvane::Ravlon
