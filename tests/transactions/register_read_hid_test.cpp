// Register reads over the HID adapter: the frame of every kind, the value
// assembled from the answer, the verified and the fetched packet error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/OpenedServer.h"

namespace Korvane::Ravlon {
namespace {

using testing::Bytes;
using testing::FakeUsbIo;
using testing::Pairs;
using Kind = FakeUsbIo::CallKind;

// Arguments with bits above the bytes that reach the bus: the table's frames
// show only their low bytes (and the command's high byte for SpecialProtocol1).
constexpr std::uint16_t kSlave = 0x7FB0;
constexpr std::uint16_t kCommand = 0x128B;
constexpr std::uint16_t kPage = 0x4403;

// Runs one read through either builder, so a test can loop over `withPec` and hold both to the
// same expectations. The builders differ for the plain kinds alone; the page-plus and verified
// kinds must give the same frame and value from both.
struct RegisterReadHID : testing::OpenedServer {
    Status read(bool withPec, BusProtocol kind, std::uint32_t& value,
                std::uint16_t command = kCommand, std::uint16_t page = kPage) {
        return withPec ? server.buildReadHIDwithPEC(kind, command, kSlave, value, page)
                       : server.buildReadHID(kind, command, kSlave, value, page);
    }
    // An empty result when nothing was sent makes the comparison fail, where back() on an empty
    // list would be undefined. The sequence bits are stripped because they are not part of what
    // the tables describe.
    Bytes lastFrame() const {
        const auto frames = usb->framesWritten();
        return frames.empty() ? Bytes{} : testing::withoutSequence(frames.back());
    }
};

// (8, SA) ... and friends, for the table below.
constexpr std::pair<std::uint8_t, std::uint8_t> A{8, 0xB0};
// The slave address with its read bit set, 0xB0 | 1; it goes out after the command, or first when
// the kind sends no command.
constexpr std::pair<std::uint8_t, std::uint8_t> R{8, 0xB1};
constexpr std::pair<std::uint8_t, std::uint8_t> C{0, 0x8B};
// A read the host acknowledges because more bytes follow. The data slot of a read pair is 0 on the
// way out; the device's byte comes back in the answer.
constexpr std::pair<std::uint8_t, std::uint8_t> Ack{9, 0};
// The final read of a frame. A frame with reads ends in exactly one of these, so adding a read
// means turning the old one into Ack.
constexpr std::pair<std::uint8_t, std::uint8_t> Last{17, 0};
// A pair that writes one byte after the address.
constexpr std::pair<std::uint8_t, std::uint8_t> W(std::uint8_t b) { return {0, b}; }

struct ReadCase {
    BusProtocol kind;
    Pairs pairs;          // as sent by buildReadHID
    std::uint32_t value;  // with the device's bytes 0x11, 0x22, 0x33, ... in read order
};

// The page-plus prefix: PAGE_PLUS_READ 0x06, count 2, page, command.
Pairs pagePlus(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> reads) {
    // Page and command show only their low bytes: kPage 0x4403 gives 0x03 and kCommand 0x128B
    // gives 0x8B. `reads` starts with the read of the device's count, so it is one longer than the
    // bytes that reach the value.
    Pairs p = {A, W(0x06), W(0x02), W(0x03), C, R};
    p.insert(p.end(), reads);
    return p;
}

const std::vector<ReadCase>& plainAndPageCases() {
    // The bytes read are joined low byte first. For PagePlusReadWordWithPEC the device gives 0x11,
    // 0x22, 0x33, 0x44: 0x11 is the count and is dropped, and the rest make 0x22 | 0x33 << 8 |
    // 0x44 << 16 = 0x443322. The PEC of a page-plus kind thus lands in the value's top byte. The
    // list is static, so the reference returned stays valid.
    static const std::vector<ReadCase> cases = {
        {ReadWriteByte, {A, C, R, Last}, 0x11},
        {ReadWriteWord, {A, C, R, Ack, Last}, 0x2211},
        {ReadWriteExtended, {A, W(0xFE), C, R, Ack, Last}, 0x2211},
        {SpecialProtocol1, {A, W(0xD0), C, W(0x12), R, Ack, Last}, 0x2211},
        {SpecialProtocol2, {A, W(0xD0), C, R, Ack, Last}, 0x2211},
        {ReceiveByte, {R, Last}, 0x11},
        // The first byte read is the device's count, discarded.
        {PagePlusReadByte, pagePlus({Ack, Last}), 0x22},
        {PagePlusReadByteWithPEC, pagePlus({Ack, Ack, Last}), 0x3322},
        {PagePlusReadWord, pagePlus({Ack, Ack, Last}), 0x3322},
        {PagePlusReadWordWithPEC, pagePlus({Ack, Ack, Ack, Last}), 0x443322},
    };
    return cases;
}

// The kinds whose frame buildReadHIDwithPEC lengthens by one read. A kind added here needs its
// value width right in PecBuilderStoresTheExtraByteOfPlainKindsUncompared, which treats kinds
// other than ReadWriteByte and ReceiveByte as two bytes wide.
constexpr BusProtocol kPlainKinds[] = {ReadWriteByte,    ReadWriteWord,    ReadWriteExtended,
                                       SpecialProtocol1, SpecialProtocol2, ReceiveByte};

bool isPlain(BusProtocol kind) {
    return std::find(std::begin(kPlainKinds), std::end(kPlainKinds), kind) != std::end(kPlainKinds);
}

TEST_F(RegisterReadHID, EveryReadKindSendsItsFrameAndAssemblesItsValue) {
    for (const bool withPec : {false, true}) {
        for (const ReadCase& c : plainAndPageCases()) {
            SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " pec " << withPec);
            Pairs expected = c.pairs;
            // ReadWriteByte, for example, goes from A, C, R, Last to A, C, R, Ack, Last. The
            // expected value stays the same, as the extra byte must not get into it.
            if (withPec && isPlain(c.kind)) {
                // The last read is acknowledged and the device's PEC read after it.
                expected.back() = Ack;
                expected.push_back(Last);
            }
            // One byte more than the longest case reads, so a read too many would bring in a wrong
            // byte, not run short.
            usb->readBytes = {0x11, 0x22, 0x33, 0x44, 0x55};
            // All four bytes are nonzero, so a builder that set only the low bytes of the value
            // would be caught.
            std::uint32_t value = 0xDEADBEEF;
            ASSERT_EQ(read(withPec, c.kind, value), Successful);
            EXPECT_EQ(lastFrame(), testing::frameOf(expected));
            EXPECT_EQ(value, c.value);
        }
    }
    // One frame per read: no read is split or sent twice.
    EXPECT_EQ(usb->count(Kind::Write), 2 * plainAndPageCases().size());
}

TEST_F(RegisterReadHID, PecBuilderStoresTheExtraByteOfPlainKindsUncompared) {
    for (const BusProtocol kind : kPlainKinds) {
        SCOPED_TRACE(kind);
        std::uint32_t value = 0;
        const std::size_t valueBytes = (kind == ReadWriteByte || kind == ReceiveByte) ? 1 : 2;
        usb->readBytes = {0x5A, 0x6B};
        // Cuts the answer to the width of the value, so that the PEC follows directly: 0x5A and
        // the code for a byte, 0x5A, 0x6B and the code for a word.
        usb->readBytes.resize(valueBytes);
        // The code changes with the kind, so one left over from the kind before would not pass.
        usb->readBytes.push_back(static_cast<std::uint8_t>(0xC0 + kind));  // any byte at all
        ASSERT_EQ(server.buildReadHIDwithPEC(kind, kCommand, kSlave, value, 0), Successful);
        EXPECT_EQ(value, valueBytes == 1 ? 0x5Au : 0x6B5Au);
        EXPECT_EQ(server.getRxPec(), 0xC0 + kind);
    }
}

// A stored code stays until the next plain read through buildReadHIDwithPEC succeeds. The one
// check at the end covers the four reads after the first: a plain builder's read, a page-plus
// read, a verified read and a failed one.
TEST_F(RegisterReadHID, RxPecIsKeptByEveryReadThatDoesNotStoreOne) {
    std::uint32_t value = 0;
    usb->readBytes = {0x01, 0x9C};
    ASSERT_EQ(server.buildReadHIDwithPEC(ReadWriteByte, 0x20, 0xB0, value, 0), Successful);
    ASSERT_EQ(server.getRxPec(), 0x9C);

    usb->readBytes = {0x02, 0x03};
    ASSERT_EQ(server.buildReadHID(ReadWriteWord, 0x20, 0xB0, value, 0), Successful);
    usb->readBytes = {0x00, 0x04, 0x05, 0x77};
    ASSERT_EQ(server.buildReadHIDwithPEC(PagePlusReadByteWithPEC, 0x20, 0xB0, value, 0),
              Successful);
    // What the verified code covers: address, command, read address and the data byte.
    const Bytes data = {0xB0, 0x20, 0xB1, 0x06};
    usb->readBytes = {0x06, testing::referencePec(data)};
    ASSERT_EQ(server.buildReadHIDwithPEC(ReadWriteByteWithPEC, 0x20, 0xB0, value, 0), Successful);
    // Set last, because it makes every later exchange fail.
    usb->autoSuccess = false;
    EXPECT_EQ(server.buildReadHIDwithPEC(ReadWriteByte, 0x20, 0xB0, value, 0), Failed);
    EXPECT_EQ(server.getRxPec(), 0x9C);
}

struct VerifiedCase {
    BusProtocol kind;
    Pairs pairs;
    Bytes dataRead;  // without the PEC byte
    std::uint32_t value;
    const char* message;
};

// The pairs already hold the PEC read as their Last, so each case has one read more than
// `dataRead` has bytes.
const std::vector<VerifiedCase>& verifiedCases() {
    static const std::vector<VerifiedCase> cases = {
        {ReceiveByteWithPEC,
         {R, Ack, Last},
         {0x42},
         0x42,
         "Bad PEC value received via Receive Byte"},
        {ReadWriteByteWithPEC,
         {A, C, R, Ack, Last},
         {0x42},
         0x42,
         "Bad PEC value received via Read Byte"},
        {ReadWriteWordWithPEC,
         {A, C, R, Ack, Ack, Last},
         {0x42, 0x9F},
         0x9F42,
         "Bad PEC value received via Read Word"},
    };
    return cases;
}

// The code the device sends: over the bytes as they went out on the bus and
// the data bytes read.
std::uint8_t devicePec(const VerifiedCase& c, bool complemented) {
    // The slots of the reads hold 0, not what was on the bus, so they are cut off, one per data
    // byte and one for the PEC, and the device's bytes put in their place. A word read has slots
    // B0 8B B1 00 00 00; 6 - 1 - 2 leaves B0 8B B1, and 42 9F follow.
    Bytes covered = testing::dataSlots(c.pairs);
    covered.resize(covered.size() - 1 - c.dataRead.size());
    covered.insert(covered.end(), c.dataRead.begin(), c.dataRead.end());
    return testing::referencePec(covered, complemented);
}

TEST_F(RegisterReadHID, VerifiedKindsPassWithTheDevicePecInBothBuilders) {
    for (const bool withPec : {false, true}) {
        for (const VerifiedCase& c : verifiedCases()) {
            SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " pec " << withPec);
            usb->readBytes.assign(c.dataRead.begin(), c.dataRead.end());
            usb->readBytes.push_back(devicePec(c, false));
            std::uint32_t value = 0;
            ::testing::internal::CaptureStdout();
            ASSERT_EQ(read(withPec, c.kind, value), Successful);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
            // No second PEC read is added by buildReadHIDwithPEC, since the kind already has one.
            EXPECT_EQ(lastFrame(), testing::frameOf(c.pairs));
            EXPECT_EQ(value, c.value);
            // A code that was compared is not stored; the member keeps its initial 0.
            EXPECT_EQ(server.getRxPec(), 0);
        }
    }
}

TEST_F(RegisterReadHID, VerifiedKindsRejectAWrongPecWithTheirConsoleLine) {
    for (const bool withPec : {false, true}) {
        for (const VerifiedCase& c : verifiedCases()) {
            SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " pec " << withPec);
            usb->readBytes.assign(c.dataRead.begin(), c.dataRead.end());
            // One flipped bit is enough to make the code differ from the right one.
            usb->readBytes.push_back(static_cast<std::uint8_t>(devicePec(c, false) ^ 0x01));
            std::uint32_t value = 0x5555;
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(read(withPec, c.kind, value), BadPEC);
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.message) + "\n");
            // The value is written only after the code has matched.
            EXPECT_EQ(value, 0x5555u);
        }
    }
}

TEST_F(RegisterReadHID, ComplementedModeAcceptsOnlyTheComplementedPec) {
    server.setPecOption(2);
    for (const VerifiedCase& c : verifiedCases()) {
        SCOPED_TRACE(c.kind);
        std::uint32_t value = 0;
        usb->readBytes.assign(c.dataRead.begin(), c.dataRead.end());
        usb->readBytes.push_back(devicePec(c, true));
        EXPECT_EQ(server.buildReadHID(c.kind, kCommand, kSlave, value, 0), Successful);
        EXPECT_EQ(value, c.value);

        // The plain code is the bitwise complement of the expected one, so it can never match by
        // chance.
        usb->readBytes.assign(c.dataRead.begin(), c.dataRead.end());
        usb->readBytes.push_back(devicePec(c, false));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(server.buildReadHID(c.kind, kCommand, kSlave, value, 0), BadPEC);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.message) + "\n");
    }
}

// Two address and command pairs and the read address come first, so the reads are pairs 4 and 5,
// with data slots at 2 x 4 = 8 and 2 x 5 = 10. The low byte arrives first: 0x34 | 0x12 << 8 =
// 0x1234.
TEST_F(RegisterReadHID, WordReadWorkedExample) {
    usb->readBytes = {0x34, 0x12};  // the answer's bytes 8 and 10
    std::uint32_t value = 0;
    ASSERT_EQ(server.buildReadHID(ReadWriteWord, 0x8B, 0xB0, value, 0), Successful);
    EXPECT_EQ(lastFrame(), testing::frameOf({{8, 0xB0}, {0, 0x8B}, {8, 0xB1}, {9, 0}, {17, 0}}));
    EXPECT_EQ(value, 0x1234u);
}

TEST_F(RegisterReadHID, PagePlusWithPecReturnsTheUncomparedPecInTheValue) {
    usb->readBytes = {0x03, 0xCD, 0xAB, 0xEE};  // count, word, a PEC that cannot be right
    std::uint32_t value = 0;
    ASSERT_EQ(server.buildReadHID(PagePlusReadWordWithPEC, 0x8B, 0xB0, value, 0), Successful);
    // The count 0x03 is dropped and 0xCD | 0xAB << 8 | 0xEE << 16 remains. The caller has to split
    // off and check the code, as the read succeeds whatever it is.
    EXPECT_EQ(value, 0xEEABCDu);
    EXPECT_EQ(server.getRxPec(), 0);
}

TEST_F(RegisterReadHID, KindsThatAreNoRegisterReadAreRefusedWithoutSending) {
    // Held as plain integers so that numbers without an enumerator can stand beside the named
    // kinds.
    const std::int32_t refused[] = {UnknownProtocol,
                                    SendByte,
                                    ReadWriteBlock,
                                    ReadWriteBlock1,
                                    ReadWriteBlock2,
                                    ReadWriteBlock4,
                                    SendControlByte,
                                    SendByteWithPEC,
                                    PagePlusWriteByte,
                                    PagePlusWriteByteWithPEC,
                                    PagePlusWriteWord,
                                    PagePlusWriteWordWithPEC,
                                    25,
                                    -1,
                                    0x7FFFFFFF};
    for (const bool withPec : {false, true}) {
        for (const std::int32_t kind : refused) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " pec " << withPec);
            std::uint32_t value = 7;
            EXPECT_EQ(read(withPec, static_cast<BusProtocol>(kind), value), Failed);
            EXPECT_EQ(value, 7u);
        }
    }
    // Refusal comes before any USB call, not just before the frame is written.
    EXPECT_TRUE(usb->calls().empty());
}

TEST_F(RegisterReadHID, MissingReadHandleAnswersNoUsb) {
    // Never opened: the handles hold 0.
    auto other = std::make_shared<FakeUsbIo>();
    // It has a fake of its own, so its calls can be counted apart from those of the opened server.
    Ravlon fresh{other};
    // The read pipe failed to open: the read handle holds -1.
    usb->failPipeHid = 1;
    ASSERT_EQ(server.OpenPort(), NoUSB);
    // Drops the calls OpenPort made, leaving only what the reads would add.
    usb->clearCalls();
    // Both values that mean no handle, 0 and -1, must be caught by both builders.
    for (Ravlon* s : {&fresh, &server}) {
        std::uint32_t value = 7;
        EXPECT_EQ(s->buildReadHID(ReadWriteByte, 0x20, 0xB0, value, 0), NoUSB);
        EXPECT_EQ(s->buildReadHIDwithPEC(ReadWriteByte, 0x20, 0xB0, value, 0), NoUSB);
        EXPECT_EQ(value, 7u);
    }
    EXPECT_TRUE(usb->calls().empty());
    EXPECT_TRUE(other->calls().empty());
}

TEST_F(RegisterReadHID, FailedExchangeLeavesTheValue) {
    usb->autoSuccess = false;
    std::uint32_t value = 7;
    EXPECT_EQ(server.buildReadHID(ReadWriteWord, 0x20, 0xB0, value, 0), Failed);
    EXPECT_EQ(value, 7u);

    // With automatic answers off, the scripted ones are used. A device that stays busy is reported
    // as Timeout, apart from the Failed of a refused exchange, and the value is left alone in both
    // cases.
    usb->autoAnswer = false;
    for (int i = 0; i < 128; ++i) usb->scriptHidAnswer({0x02});  // busy throughout
    EXPECT_EQ(server.buildReadHIDwithPEC(ReadWriteByteWithPEC, 0x20, 0xB0, value, 0), Timeout);
    EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace Korvane::Ravlon
