// Register reads and writes over the simulated HID adapter: the devices judge
// the frames by the SMBus/PMBus rules, PEC included.
#include <gtest/gtest.h>

#include <memory>

#include "ravlon/PacketErrorCode.h"
#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon {
namespace {

// Addresses are in 8-bit form with the direction bit clear: 0xB0 is the write address, and the
// same device is read at 0xB1, as the PEC byte lists below show.
constexpr std::uint8_t kRegulator = 0xB0;
constexpr std::uint8_t kMonitor = 0xB4;

// The server and the tests share one simulated adapter. A test drives registers through the
// server's builders, then looks at the device objects directly, so a builder that reports success
// without changing the device is caught. The member order matters: sim must be constructed first,
// because the initializers of both devices and of the server use it. Only the regulator is created
// with a page count of 2.
struct HidRegistersEndToEnd : ::testing::Test {
    std::shared_ptr<SimulatedAdapter> sim = std::make_shared<SimulatedAdapter>();
    std::shared_ptr<PmbusDevice> regulator = sim->addPmbusDevice(kRegulator, 2);
    std::shared_ptr<PmbusDevice> monitor = sim->addPmbusDevice(kMonitor);
    Ravlon server{sim};

    void SetUp() override {
        // Both devices get the same registers and start values, so the group test can expect
        // 0x1234 from either one before the STOP.
        for (const auto& dev : {regulator, monitor}) {
            dev->defineByte(0x01, 0x80);  // OPERATION
            dev->defineSendByte(0x03);    // CLEAR_FAULTS
            // The receive-byte reads expect this 0x42. Such a read sends no command, so the tests
            // pass 0 for it.
            dev->defineByte(0x78, 0x42, Access::ReadOnly);
            dev->defineWord(0x21, 0x1234);  // VOUT_COMMAND
            dev->defineExtended(0x10, RegisterKind::Word, 0xBEEF);
            // Wide registers have 16-bit commands. On the bus they follow the byte 0xD0, low byte
            // first, so 0x1234 goes out as D0 34 12.
            dev->defineWide(0x1234, 0xCAFE);
            dev->defineWide(0x0056, 0x7788);
        }
        // Page 1 of the word register now differs from page 0, so a paged read that ignores its
        // page returns the wrong number.
        regulator->setValue(0x21, 0x5678, 1);
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_TRUE(server.getHID());
    }
    // Reads from the regulator through either builder and returns the value even when the status
    // is not the expected one. EXPECT is used because the fatal ASSERT macros cannot stand in a
    // function that returns a value.
    std::uint32_t read(BusProtocol kind, std::uint16_t command, bool withPec = false,
                       std::uint16_t page = 0, Status expected = Successful) {
        // All bits start set, so a builder that fills in only the low byte or word leaves ones
        // above it and the comparison fails.
        std::uint32_t value = 0xFFFFFFFF;
        const Status s = withPec
                             ? server.buildReadHIDwithPEC(kind, command, kRegulator, value, page)
                             : server.buildReadHID(kind, command, kRegulator, value, page);
        EXPECT_EQ(s, expected) << "kind " << kind;
        return value;
    }
    // The device's PEC over a read: write address, command bytes, read
    // address and the data bytes.
    static std::uint8_t readPec(std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> v(bytes);
        return smbusPec(v);
    }
};

TEST_F(HidRegistersEndToEnd, ReadsEveryRegisterKindWithoutPec) {
    EXPECT_EQ(read(ReadWriteByte, 0x01), 0x80u);
    EXPECT_EQ(read(ReadWriteWord, 0x21), 0x1234u);
    EXPECT_EQ(read(ReadWriteExtended, 0x10), 0xBEEFu);
    EXPECT_EQ(read(SpecialProtocol1, 0x1234), 0xCAFEu);
    EXPECT_EQ(read(SpecialProtocol2, 0x56), 0x7788u);
    EXPECT_EQ(read(ReceiveByte, 0), 0x42u);
    // Page 1 of the byte register was never set separately, so it still holds the 0x80 given at
    // definition.
    EXPECT_EQ(read(PagePlusReadByte, 0x01, false, 1), 0x80u);
    EXPECT_EQ(read(PagePlusReadWord, 0x21, false, 1), 0x5678u);
    // Reading page 0 after page 1 shows that the earlier paged read leaves no page selection
    // behind.
    EXPECT_EQ(read(PagePlusReadWord, 0x21, false, 0), 0x1234u);
    // A command the device does not know is not acknowledged.
    read(ReadWriteWord, 0x55, false, 0, Failed);
}

TEST_F(HidRegistersEndToEnd, PecBuilderFetchesTheDevicesPecOfPlainReads) {
    EXPECT_EQ(read(ReadWriteByte, 0x01, true), 0x80u);
    // The code covers the whole transaction, including both address bytes: B0 01, then B1 after
    // the repeated START, then the data.
    EXPECT_EQ(server.getRxPec(), readPec({0xB0, 0x01, 0xB1, 0x80}));
    EXPECT_EQ(read(ReadWriteWord, 0x21, true), 0x1234u);
    EXPECT_EQ(server.getRxPec(), readPec({0xB0, 0x21, 0xB1, 0x34, 0x12}));
    EXPECT_EQ(read(ReadWriteExtended, 0x10, true), 0xBEEFu);
    // An extended read puts the prefix FE before its command, and the prefix counts towards the
    // PEC. The word 0xBEEF arrives low byte first, as EF BE.
    EXPECT_EQ(server.getRxPec(), readPec({0xB0, 0xFE, 0x10, 0xB1, 0xEF, 0xBE}));
    EXPECT_EQ(read(SpecialProtocol1, 0x1234, true), 0xCAFEu);
    EXPECT_EQ(server.getRxPec(), readPec({0xB0, 0xD0, 0x34, 0x12, 0xB1, 0xFE, 0xCA}));
    EXPECT_EQ(read(ReceiveByte, 0, true), 0x42u);
    // With no write phase, only the read address and the data byte enter the code.
    EXPECT_EQ(server.getRxPec(), readPec({0xB1, 0x42}));

    // Fetched, never compared: a wrong PEC still reads.
    regulator->corruptNextPecs(1);
    EXPECT_EQ(read(ReadWriteWord, 0x21, true), 0x1234u);
    // The corrupted code differs from the right one in bit 0 alone, and getRxPec() returns it
    // exactly as the device sent it.
    EXPECT_EQ(server.getRxPec(), readPec({0xB0, 0x21, 0xB1, 0x34, 0x12}) ^ 0x01);
}

TEST_F(HidRegistersEndToEnd, VerifiedKindsCheckTheDevicesPec) {
    EXPECT_EQ(read(ReadWriteByteWithPEC, 0x01), 0x80u);
    EXPECT_EQ(read(ReadWriteWordWithPEC, 0x21), 0x1234u);
    EXPECT_EQ(read(ReceiveByteWithPEC, 0), 0x42u);
    // The verified kinds do not publish the code they checked: getRxPec() stays 0 here, unlike
    // after buildReadHIDwithPEC.
    EXPECT_EQ(server.getRxPec(), 0);

    // One corruption is armed and the next read uses it up. Output capture starts only afterwards,
    // so the text compared below holds just what that read prints.
    regulator->corruptNextPecs(1);
    ::testing::internal::CaptureStdout();
    read(ReadWriteWordWithPEC, 0x21, false, 0, BadPEC);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Bad PEC value received via Read Word\n");
}

TEST_F(HidRegistersEndToEnd, PagePlusReadWithPecReturnsTheDevicesPecInTheTopByte) {
    const std::uint32_t word = read(PagePlusReadWordWithPEC, 0x21, false, 1);
    EXPECT_EQ(word & 0xFFFF, 0x5678u);
    // The PEC sits directly above the 16-bit value, in bits 16 to 23. The shift has no mask, so
    // the check also requires bits 24 to 31 to be zero. The code covers the written count 02, page
    // 01 and command 21, then the returned count 02 and the data.
    EXPECT_EQ(word >> 16, readPec({0xB0, 0x06, 0x02, 0x01, 0x21, 0xB1, 0x02, 0x78, 0x56}));
    const std::uint32_t byte = read(PagePlusReadByteWithPEC, 0x01, true, 1);
    // For a byte the PEC moves down to bits 8 to 15. This call also goes through the PEC builder,
    // which must give the same layout.
    EXPECT_EQ(byte, 0x80u | std::uint32_t{readPec({0xB0, 0x06, 0x02, 0x01, 0x01, 0xB1, 0x01, 0x80})}
                                << 8);
}

TEST_F(HidRegistersEndToEnd, ComplementedPecModeAgainstAComplementingDevice) {
    // Both ends have to agree: the server is switched to the complemented code and the device is
    // set to send and expect it.
    server.setPecOption(2);
    regulator->setInvertedPec(true);
    EXPECT_EQ(read(ReadWriteByteWithPEC, 0x01), 0x80u);
    EXPECT_EQ(read(ReadWriteWordWithPEC, 0x21), 0x1234u);
    EXPECT_EQ(read(ReceiveByteWithPEC, 0), 0x42u);
    EXPECT_EQ(server.buildWriteHIDwithPEC(ReadWriteWord, 0x21, kRegulator, 0x0BAD, false),
              Successful);
    EXPECT_EQ(regulator->value(0x21), 0x0BAD);

    // A device that sends the standard code fails every verified read.
    regulator->setInvertedPec(false);
    ::testing::internal::CaptureStdout();
    read(ReadWriteByteWithPEC, 0x01, false, 0, BadPEC);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Bad PEC value received via Read Byte\n");
    // ...and refuses every write whose PEC is complemented.
    EXPECT_EQ(server.buildWriteHIDwithPEC(ReadWriteWord, 0x21, kRegulator, 0x0001, false), Failed);
    // The register still holds 0x0BAD from the accepted write, so the refused 0x0001 never reached
    // it.
    EXPECT_EQ(regulator->value(0x21), 0x0BAD);
}

TEST_F(HidRegistersEndToEnd, WritesReachEveryRegisterKindWithAndWithoutPec) {
    server.setPecOption(1);
    // The pass without PEC must come first, since the send-byte counter runs on across both
    // passes: two sends in each give 2, then 4.
    for (const bool withPec : {false, true}) {
        SCOPED_TRACE(withPec);
        auto write = [&](BusProtocol kind, std::uint16_t command, std::uint32_t value) {
            return withPec ? server.buildWriteHIDwithPEC(kind, command, kRegulator, value, false)
                           : server.buildWriteHID(kind, command, kRegulator, value, false);
        };
        // Taken at the start of the pass and compared at its end, this shows that the device
        // dropped none of the writes in between.
        const unsigned discarded = regulator->writesDiscarded();
        // Each pass has its own value, so the second cannot succeed on what the first left in the
        // registers.
        const std::uint16_t v = withPec ? 0x1111 : 0x2222;
        ASSERT_EQ(write(ReadWriteByte, 0x01, v & 0xFF), Successful);
        EXPECT_EQ(regulator->value(0x01), v & 0xFF);
        ASSERT_EQ(write(ReadWriteWord, 0x21, v), Successful);
        EXPECT_EQ(regulator->value(0x21), v);
        ASSERT_EQ(write(ReadWriteExtended, 0x10, v + 1), Successful);
        EXPECT_EQ(regulator->extendedValue(0x10), v + 1);
        ASSERT_EQ(write(SendByte, 0x03, 0), Successful);
        ASSERT_EQ(write(SendByteWithPEC, 0x03, 0), Successful);
        EXPECT_EQ(regulator->sendByteCount(0x03), withPec ? 4u : 2u);
        ASSERT_EQ(write(ReadWriteByteWithPEC, 0x01, 0x33), Successful);
        EXPECT_EQ(regulator->value(0x01), 0x33);
        ASSERT_EQ(write(ReadWriteWordWithPEC, 0x21, v + 2), Successful);
        EXPECT_EQ(regulator->value(0x21), v + 2);
        // Page-plus: the page in bits 0..7, the value above it.
        ASSERT_EQ(write(PagePlusWriteByte, 0x01, 0x4401), Successful);
        // 0x4401 splits into page 0x01 and value 0x44.
        EXPECT_EQ(regulator->value(0x01, 1), 0x44);
        ASSERT_EQ(write(PagePlusWriteByteWithPEC, 0x01, 0x5501), Successful);
        EXPECT_EQ(regulator->value(0x01, 1), 0x55);
        ASSERT_EQ(write(PagePlusWriteWord, 0x21, 0xABCD01), Successful);
        // 0xABCD01 splits into page 0x01 and the word 0xABCD.
        EXPECT_EQ(regulator->value(0x21, 1), 0xABCD);
        ASSERT_EQ(write(PagePlusWriteWordWithPEC, 0x21, 0x123401), Successful);
        EXPECT_EQ(regulator->value(0x21, 1), 0x1234);
        EXPECT_EQ(regulator->value(0x21, 0), v + 2);  // PAGE itself is unchanged
        EXPECT_EQ(regulator->writesDiscarded(), discarded);
    }
}

TEST_F(HidRegistersEndToEnd, GroupWritesTakeEffectTogetherAtTheFinalStop) {
    ASSERT_EQ(server.buildWriteHID(ReadWriteWord, 0x21, kRegulator, 0x0101, true), Successful);
    ASSERT_EQ(server.buildWriteHID(ReadWriteWord, 0x21, kMonitor, 0x0202, true), Successful);
    // Both writes were accepted with the group flag set, yet the registers keep their start values
    // while no STOP has been sent.
    EXPECT_EQ(regulator->value(0x21), 0x1234);
    EXPECT_EQ(monitor->value(0x21), 0x1234);
    // The cleared group flag ends the transaction. This last write goes to the monitor alone, but
    // its STOP also applies the regulator's pending word.
    ASSERT_EQ(server.buildWriteHID(ReadWriteByte, 0x01, kMonitor, 0x00, false), Successful);
    EXPECT_EQ(regulator->value(0x21), 0x0101);
    EXPECT_EQ(monitor->value(0x21), 0x0202);
    EXPECT_EQ(monitor->value(0x01), 0x00);
}

}  // namespace
}  // namespace Korvane::Ravlon
