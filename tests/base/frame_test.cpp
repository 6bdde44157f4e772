// The frame layout: header, pair positions and the answer test.
#include <gtest/gtest.h>

#include <array>

#include "base/Frame.h"

namespace Korvane::Ravlon {
namespace {

TEST(Frame, HeaderHoldsPairCountAndSequence) {
    std::array<std::uint8_t, 64> bytes{};
    Frame f(bytes);
    f.setPairCount(31);
    f.setHeader(static_cast<std::uint8_t>(f.header() + 7 * 32));
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(f.pairCount(), 31);
    EXPECT_EQ(f.sequence(), 7);
    f.setPairCount(0);
    EXPECT_EQ(bytes[0], 0x00);
}

TEST(Frame, PairsSitAtOddControlAndEvenDataBytes) {
    std::array<std::uint8_t, 64> bytes{};
    Frame f(bytes);
    f.setPair(1, 8, 0xB0);
    f.setPair(4, 17, 0);
    f.setPair(2, 9, 0x55, 11);  // a transaction appended from byte 11
    EXPECT_EQ(bytes[1], 8);
    EXPECT_EQ(bytes[2], 0xB0);
    EXPECT_EQ(bytes[7], 17);
    EXPECT_EQ(bytes[13], 9);
    EXPECT_EQ(bytes[14], 0x55);
    // 31 pairs end at byte 62; byte 63 never belongs to a pair.
    EXPECT_EQ(Frame::endIndex(31), 63u);
    EXPECT_GT(Frame::endIndex(32), 64u);
}

TEST(Frame, AnswerTestNeedsSequenceMatchAndBusyClear) {
    struct Case {
        std::uint8_t header;
        std::uint8_t sequence;
        bool answers;
        bool success;
    };
    const Case cases[] = {
        {0x62, 3, false, false},  // right sequence, busy
        {0x61, 3, true, true},    // the answer, success
        {0x60, 3, true, false},   // the answer, failure
        {0x41, 3, false, true},   // another request's answer
        {0x7D, 3, true, true},    // bits 2..4 play no part
        {0x00, 0, true, false},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 64> bytes{};
        bytes[0] = c.header;
        const Frame f(bytes);
        EXPECT_EQ(f.answers(c.sequence), c.answers) << int{c.header};
        EXPECT_EQ(f.success(), c.success) << int{c.header};
    }
}

}  // namespace
}  // namespace Korvane::Ravlon
