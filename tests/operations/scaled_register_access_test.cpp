// Scaled register access against the scripted adapter: the frames sent, the
// conversion of what comes back, failures and the refusal of what no word
// carries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/OpenedServer.h"

namespace Korvane::Ravlon {
namespace {

using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSA = 0xB0;
constexpr std::uint8_t kSR = 0xB1;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A frame as sent: header without the sequence bits, then its pairs.
Bytes sent(const Bytes& frame) {
    if (frame.empty()) return {};
    const std::size_t n = frame[0] & 0x1F;
    Bytes head(frame.begin(),
               frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), 1 + 2 * n)));
    head[0] &= 0x1F;
    return head;
}

const Bytes kVoutModeRead = {4, 8, kSA, 0, 0x20, 8, kSR, 17, 0};

struct ScaledAccess : testing::OpenedServer {
    void SetUp() override {
        OpenedServer::SetUp();
        ASSERT_TRUE(server.getHID());
    }
    void answer(Bytes bytes) { usb->readBytes.assign(bytes.begin(), bytes.end()); }
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        for (const Bytes& f : usb->framesWritten()) out.push_back(sent(f));
        return out;
    }
    // Lets the exchanges up to `good` succeed and fails every later one.
    void failFromExchange(int good) {
        auto writes = std::make_shared<int>(0);
        usb->onWrite = [this, writes, good](const Bytes&) { usb->autoSuccess = ++*writes <= good; };
    }
};

// Whatever the PEC mode, the plain builder reads the register: no PEC byte is
// fetched, and a page-plus kind reads page 0.
TEST_F(ScaledAccess, GetLiteralReadsWithThePlainBuilderInEveryPecMode) {
    struct Case {
        BusProtocol protocol;
        Bytes frame;
        Bytes answer;
        std::uint32_t raw;
    };
    const Case cases[] = {
        {ReadWriteWord, {5, 8, kSA, 0, 0x8B, 8, kSR, 9, 0, 17, 0}, {0x4D, 0xC3}, 0xC34D},
        {ReadWriteByte, {4, 8, kSA, 0, 0x8B, 8, kSR, 17, 0}, {0x4D}, 0x4D},
        {PagePlusReadWord,
         {9, 8, kSA, 0, 0x06, 0, 0x02, 0, 0x00, 0, 0x8B, 8, kSR, 9, 0, 9, 0, 17, 0},
         {2, 0x4D, 0xC3},
         0xC34D},
    };
    for (const std::int32_t pecOption : {0, 1, 2}) {
        server.setPecOption(pecOption);
        for (const Case& c : cases) {
            usb->clearCalls();
            answer(c.answer);
            double val = -1;
            std::uint32_t raw = 0xDEAD;
            // Addresses are cut to 16 bits, then to the bytes the bus carries.
            ASSERT_EQ(server.get_Literal(0x1008B, 0xAB00B0, val, raw, c.protocol), Successful);
            EXPECT_EQ(frames(), std::vector<Bytes>{c.frame}) << pecOption << " " << c.protocol;
            EXPECT_EQ(raw, c.raw);
            EXPECT_EQ(val, PMBusFloatConverter::unsigned2literal(c.raw));
        }
    }
    EXPECT_EQ(server.getRxPec(), 0);
}

TEST_F(ScaledAccess, PutLiteralWritesTheEncodedWordWithoutPec) {
    struct Case {
        double value;
        bool group;
        Bytes frame;
    };
    const Case cases[] = {
        {12.0, false, {4, 8, kSA, 0, 0x21, 0, 0x00, 16, 0xD3}},
        {3.3, true, {4, 8, kSA, 0, 0x21, 0, 0x4D, 0, 0xC3}},
        {-1.0, false, {4, 8, kSA, 0, 0x21, 0, 0x00, 16, 0xB4}},
        // Saturation: beyond single precision, then beyond the LINEAR11 range.
        {1e40, false, {4, 8, kSA, 0, 0x21, 0, 0xFF, 16, 0x7B}},
        {-1e12, false, {4, 8, kSA, 0, 0x21, 0, 0x00, 16, 0x7C}},
        {-std::numeric_limits<double>::infinity(), false, {4, 8, kSA, 0, 0x21, 0, 0x00, 16, 0x7C}},
    };
    server.setPecOption(1);
    for (const Case& c : cases) {
        usb->clearCalls();
        EXPECT_EQ(server.put_Literal(0x21, kSA, c.value, c.group, ReadWriteWord), Successful);
        EXPECT_EQ(frames(), std::vector<Bytes>{c.frame}) << c.value;
    }
}

TEST_F(ScaledAccess, GetLinearScalesByTheExponentOfVoutMode) {
    struct Case {
        std::uint8_t voutMode;
        Bytes word;
        std::uint32_t raw;
        double value;
    };
    const Case cases[] = {
        {0x17, {0x66, 0x02}, 0x266, 1.19921875},
        {0x97, {0x66, 0x02}, 0x266, 1.19921875},  // mode bits play no part
        {0x14, {0x00, 0xA0}, 0xA000, -6.0},       // bit 15 is the sign
        {0x00, {0x03, 0x00}, 3, 3.0},
    };
    server.setPecOption(2);
    for (const Case& c : cases) {
        usb->clearCalls();
        answer({c.voutMode, c.word[0], c.word[1]});
        double val = 0;
        std::uint32_t raw = 0;
        ASSERT_EQ(server.get_Linear(0x8B, kSA, val, raw, ReadWriteWord), Successful);
        const std::vector<Bytes> expected = {kVoutModeRead,
                                             {5, 8, kSA, 0, 0x8B, 8, kSR, 9, 0, 17, 0}};
        EXPECT_EQ(frames(), expected);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(val, c.value) << int{c.voutMode};
    }
}

TEST_F(ScaledAccess, PutLinearEncodesWithTheVoutModeJustRead) {
    struct Case {
        std::uint8_t voutMode;
        double value;
        Bytes data;  // D0, D1 of the written word
    };
    const Case cases[] = {
        {0x17, 1.2, {0x66, 0x02}},
        {0x97, 1.2, {0x66, 0x02}},
        {0x14, 1.2, {0x33, 0x13}},
        {0x1F, -1.5, {0xFD, 0xFF}},   // 16-bit two's complement of -3
        {0x14, 10.0, {0x00, 0xA0}},   // the word a device reads as 10 V
        {0x17, 100.0, {0x00, 0xC8}},  // 51200
        {0x14, 15.999755859375, {0xFF, 0xFF}},
        {0x14, -8.0, {0x00, 0x80}},  // -32768
    };
    server.setPecOption(1);
    for (const Case& c : cases) {
        usb->clearCalls();
        answer({c.voutMode});
        EXPECT_EQ(server.put_Linear(0x21, kSA, c.value, false, ReadWriteWord), Successful);
        const std::vector<Bytes> expected = {kVoutModeRead,
                                             {4, 8, kSA, 0, 0x21, 0, c.data[0], 16, c.data[1]}};
        EXPECT_EQ(frames(), expected) << c.value;
    }
}

TEST_F(ScaledAccess, AFailedVoutModeReadEndsTheOperation) {
    usb->autoSuccess = false;
    double val = 7.0;
    std::uint32_t raw = 7;
    EXPECT_EQ(server.get_Linear(0x8B, kSA, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(frames(), std::vector<Bytes>{kVoutModeRead});
    EXPECT_EQ(val, 7.0);
    EXPECT_EQ(raw, 7u);

    usb->clearCalls();
    EXPECT_EQ(server.put_Linear(0x21, kSA, 1.2, false, ReadWriteWord), Failed);
    EXPECT_EQ(frames(), std::vector<Bytes>{kVoutModeRead});
}

TEST_F(ScaledAccess, AFailedRegisterReadLeavesTheOutputs) {
    double val = 7.0;
    std::uint32_t raw = 7;
    usb->autoSuccess = false;
    EXPECT_EQ(server.get_Literal(0x8B, kSA, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(server.getLastStatus(), Failed);
    EXPECT_EQ(val, 7.0);
    EXPECT_EQ(raw, 7u);

    failFromExchange(1);  // VOUT_MODE answers, the register does not
    answer({0x17, 0x66, 0x02});
    usb->clearCalls();
    EXPECT_EQ(server.get_Linear(0x8B, kSA, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(val, 7.0);
    EXPECT_EQ(raw, 7u);

    // A kind the read builder refuses fails without a register frame.
    usb->onWrite = nullptr;
    usb->autoSuccess = true;
    usb->clearCalls();
    EXPECT_EQ(server.get_Literal(0x8B, kSA, val, raw, SendByte), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    EXPECT_EQ(val, 7.0);
}

TEST_F(ScaledAccess, NanIsRefusedAndNothingIsWritten) {
    EXPECT_EQ(server.put_Literal(0x21, kSA, kNan, false, ReadWriteWord), Failed);
    EXPECT_EQ(server.put_Literal(0x21, kSA, -kNan, true, ReadWriteByte), Failed);
    EXPECT_TRUE(usb->calls().empty());
}

// A mantissa that no 16-bit word carries would be written cut to its low bits
// (16.0 V at exponent -12 as 0x0000): it is refused after the VOUT_MODE read.
TEST_F(ScaledAccess, PutLinearWritesNothingForAMantissaNoWordCarries) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint8_t voutMode;
        double value;
    };
    const Case cases[] = {
        {0x14, 16.0},              // 0x10000
        {0x14, 15.9998779296875},  // rounds up to 0x10000
        {0x14, -8.0001220703125},  // rounds to -32769
        {0x00, 1e12},              // beyond 32 bits as well
        {0x17, kNan},
        {0x17, kInf},
        {0x17, -kInf},
        {0x17, 1e300},  // infinite once narrowed to single precision
    };
    for (const Case& c : cases) {
        usb->clearCalls();
        answer({c.voutMode});
        EXPECT_EQ(server.put_Linear(0x21, kSA, c.value, false, ReadWriteWord), Failed) << c.value;
        EXPECT_EQ(frames(), std::vector<Bytes>{kVoutModeRead}) << c.value;
        EXPECT_EQ(server.getLastStatus(), Failed) << c.value;
    }
}

TEST_F(ScaledAccess, AWriteBuilderFailureIsReportedAsFailed) {
    EXPECT_EQ(server.put_Literal(0x21, kSA, 1.0, false, ReadWriteBlock1), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    failFromExchange(1);  // VOUT_MODE answers, the write does not
    answer({0x17});
    EXPECT_EQ(server.put_Linear(0x21, kSA, 1.2, false, ReadWriteWord), Failed);
    EXPECT_EQ(frames().size(), 2u);
}

// In bundle mode the writes join the batch and count as success; the
// VOUT_MODE read still goes out at once in a frame of its own.
TEST_F(ScaledAccess, WritesJoinTheBatchInBundleMode) {
    ASSERT_FALSE(server.setBundle(true));
    EXPECT_EQ(server.put_Literal(0x21, kSA, 12.0, false, ReadWriteWord), Successful);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    answer({0x17});
    EXPECT_EQ(server.put_Linear(0x22, kSA, 1.2, true, ReadWriteByte), Successful);
    EXPECT_EQ(frames(), std::vector<Bytes>{kVoutModeRead});

    // Both writes travel in the one frame of the flush, in call order.
    usb->clearCalls();
    ASSERT_EQ(server.flushOutputBuf(), Successful);
    const Bytes batched = {7, 8, kSA, 0, 0x21, 0, 0x00, 16, 0xD3, 8, kSA, 0, 0x22, 0, 0x66};
    EXPECT_EQ(frames(), std::vector<Bytes>{batched});
}

TEST_F(ScaledAccess, AClosedServerOpensOnDemandAndANewOneFails) {
    server.Reset();
    usb->clearCalls();
    answer({0x4D, 0xC3});
    double val = 0;
    std::uint32_t raw = 0;
    EXPECT_EQ(server.get_Literal(0x8B, kSA, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(usb->count(Kind::OpenHID), 1u);
    EXPECT_EQ(raw, 0xC34Du);

    auto other = std::make_shared<FakeUsbIo>();
    Ravlon fresh(other);
    EXPECT_EQ(fresh.get_Linear(0x8B, kSA, val, raw, ReadWriteWord), Failed);
    EXPECT_EQ(fresh.put_Literal(0x21, kSA, 1.0, false, ReadWriteWord), Failed);
    EXPECT_TRUE(other->calls().empty());
}

struct LegacyScaledAccess : ScaledAccess {
    void SetUp() override {
        usb->hidPresent = false;
        usb->legacyPresent = true;
        server.oldDongle = true;
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_FALSE(server.getHID());
        usb->clearCalls();
    }
};

TEST_F(LegacyScaledAccess, LinearReadAndWriteUseTheLegacyBuilders) {
    server.setPecOption(1);
    answer({0x17, 0x66, 0x02});
    double val = 0;
    std::uint32_t raw = 0;
    ASSERT_EQ(server.get_Linear(0x8B, kSA, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(raw, 0x266u);
    EXPECT_EQ(val, 1.19921875);
    std::vector<Bytes> expected = {
        {2, 8, kSA, 0, 0x20}, {2, 8, kSR, 17, 0}, {2, 8, kSA, 0, 0x8B}, {3, 8, kSR, 9, 0, 17, 0}};
    EXPECT_EQ(frames(), expected);

    usb->clearCalls();
    answer({0x14});
    ASSERT_EQ(server.put_Linear(0x21, kSA, 1.2, false, ReadWriteWord), Successful);
    expected = {
        {2, 8, kSA, 0, 0x20}, {2, 8, kSR, 17, 0}, {2, 8, kSA, 0, 0x21}, {2, 0, 0x33, 16, 0x13}};
    EXPECT_EQ(frames(), expected);
}

TEST_F(LegacyScaledAccess, LiteralWriteAndReadUseTheLegacyBuilders) {
    ASSERT_EQ(server.put_Literal(0x21, kSA, 3.3, true, ReadWriteByte), Successful);
    const std::vector<Bytes> expected = {{3, 8, kSA, 0, 0x21, 0, 0x4D}};
    EXPECT_EQ(frames(), expected);

    usb->clearCalls();
    answer({0x00, 0xBA});
    double val = 0;
    std::uint32_t raw = 0;
    ASSERT_EQ(server.get_Literal(0x8B, kSA, val, raw, ReadWriteWord), Successful);
    EXPECT_EQ(raw, 0xBA00u);
    EXPECT_EQ(val, 1.0);
}

}  // namespace
}  // namespace Korvane::Ravlon
