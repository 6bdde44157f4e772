// Report lengths derived from HID report descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ReportDescriptor.h"

namespace Korvane::Ravlon::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Descriptor pieces, spelled as a firmware author writes them.
const Bytes kVendorCollection{0x06, 0x00, 0xFF, 0x09,
                              0x01, 0xA1, 0x01};  // usage page, usage, collection
const Bytes kEnd{0xC0};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Report Size 8, Report Count n, then Input (0x81) or Output (0x91).
Bytes bytesReport(std::uint8_t count, std::uint8_t mainItem) {
    return {0x75, 0x08, 0x95, count, 0x09, 0x01, mainItem, 0x02};
}
Bytes input(std::uint8_t count) { return bytesReport(count, 0x81); }
Bytes output(std::uint8_t count) { return bytesReport(count, 0x91); }
Bytes reportId(std::uint8_t id) { return {0x85, id}; }

struct LayoutCase {
    std::string name;
    Bytes descriptor;
    std::optional<ReportLayout> expected;
};

class ReportDescriptorTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReportDescriptorTable, DerivesLengthsWithTheReportIdByte) {
    const auto& c = GetParam();
    const auto layout = parseReportDescriptor(c.descriptor);
    ASSERT_EQ(layout.has_value(), c.expected.has_value());
    if (!layout) return;
    EXPECT_EQ(layout->inputLength, c.expected->inputLength);
    EXPECT_EQ(layout->outputLength, c.expected->outputLength);
    EXPECT_EQ(layout->numbered, c.expected->numbered);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportDescriptorTable,
    ::testing::Values(
        LayoutCase{"Vendor64In64OutUnnumbered",
                   join({kVendorCollection, input(64), output(64), kEnd}),
                   ReportLayout{65, 65, false}},
        LayoutCase{"DifferentLengthsPerDirection",
                   join({kVendorCollection, input(32), output(64), kEnd}),
                   ReportLayout{33, 65, false}},
        // Two Input items in one report add up; 12 one-bit fields and a
        // 4-bit field make 2 bytes.
        LayoutCase{"BitFieldsRoundUpToBytes",
                   join({kVendorCollection,
                         {0x75, 0x01, 0x95, 0x0C, 0x81, 0x02},
                         {0x75, 0x04, 0x95, 0x01, 0x81, 0x02},
                         output(8),
                         kEnd}),
                   ReportLayout{3, 9, false}},
        // Numbered reports: the longest report of each direction counts.
        LayoutCase{"NumberedReportsTakeTheLongest",
                   join({kVendorCollection, reportId(1), input(16), reportId(2), input(63),
                         output(20), reportId(3), output(7), kEnd}),
                   ReportLayout{64, 21, true}},
        // Feature reports are not moved by reads and writes.
        LayoutCase{"FeatureReportsIgnored",
                   join({kVendorCollection, input(64), output(64), bytesReport(200, 0xB1), kEnd}),
                   ReportLayout{65, 65, false}},
        // Push saves Report Size/Count, Pop restores them for the output.
        LayoutCase{"PushAndPopRestoreGlobals",
                   join({kVendorCollection,
                         {0x75, 0x08, 0x95, 0x40, 0xA4, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x91, 0x02},
                         kEnd}),
                   ReportLayout{3, 65, false}},
        // A two-byte Report Count (0x96, little endian) of 64.
        LayoutCase{
            "TwoByteItemData",
            join({kVendorCollection, {0x75, 0x08, 0x96, 0x40, 0x00, 0x81, 0x02}, output(64), kEnd}),
            ReportLayout{65, 65, false}},
        // A long item (0xFE, size, tag, data) is stepped over whole.
        LayoutCase{"LongItemSkipped",
                   join({kVendorCollection,
                         {0xFE, 0x03, 0x10, 0x95, 0x7F, 0x81},
                         input(64),
                         output(64),
                         kEnd}),
                   ReportLayout{65, 65, false}},
        LayoutCase{"EmptyDescriptor", Bytes{}, std::nullopt},
        LayoutCase{"NoOutputReport", join({kVendorCollection, input(64), kEnd}), std::nullopt},
        LayoutCase{"NoInputReport", join({kVendorCollection, output(64), kEnd}), std::nullopt},
        LayoutCase{"TruncatedItemData", join({kVendorCollection, input(64), {0x96, 0x40}}),
                   std::nullopt},
        LayoutCase{"TruncatedLongItem", join({kVendorCollection, input(64), {0xFE, 0x05, 0x10}}),
                   std::nullopt},
        LayoutCase{"ReportIdZeroIsReserved",
                   join({kVendorCollection, reportId(0), input(64), output(64), kEnd}),
                   std::nullopt},
        LayoutCase{"PopWithoutPush", join({kVendorCollection, input(64), output(64), {0xB4}, kEnd}),
                   std::nullopt},
        // Report Size and Count of 0xFFFFFFFF: far beyond any report.
        LayoutCase{"AbsurdReportSize",
                   join({kVendorCollection,
                         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
                         output(64),
                         kEnd}),
                   std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace Korvane::Ravlon::platform
