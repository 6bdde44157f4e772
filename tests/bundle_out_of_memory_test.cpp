// Bundle mode when memory runs out: the result queues cannot grow. The batched
// calls then report Failed (or, for a placeholder, queue nothing) instead of
// letting the allocation failure leave the library, and the bundle buffer and
// the queues stay in step, so the batch goes on once memory is back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "support/BundleInvariants.h"
#include "support/FakeUsbIo.h"
#include "support/RavlonTestAccess.h"

namespace {
std::atomic<bool> refuseAllocations{false};
}  // namespace

// This test program's allocator: refuses while a test says so.
void* operator new(std::size_t size) {
    if (refuseAllocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The compiler sees malloc behind operator new here and free behind delete,
// a pairing that is right for this allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace Korvane::Ravlon {
namespace {

using Access = RavlonTestAccess;
using testing::FakeUsbIo;
using Kind = FakeUsbIo::CallKind;

// Runs `call` with every allocation refused.
template <class Call>
auto withoutMemory(Call&& call) {
    refuseAllocations = true;
    struct Restore {
        ~Restore() { refuseAllocations = false; }
    } restore;
    return call();
}

struct BundleOutOfMemory : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};
    std::array<std::uint32_t, 8> data{};
    std::int32_t next = 0;

    void SetUp() override {
        ASSERT_EQ(server.OpenPort(), Successful);
        ASSERT_FALSE(server.setBundle(true));
        usb->readBytes = {0x41, 0x42, 0x43};
        usb->clearCalls();
    }
    Status readByte(std::uint16_t command) {
        return server.buildReadHID_Bundle(ReadWriteByte, command, 0xB0, data, next);
    }
};

TEST_F(BundleOutOfMemory, BatchedReadsAndPlaceholdersQueueNothingAndTheBatchGoesOn) {
    // The queues have never grown: the first entries need memory.
    const auto buffer = Access::outBuffer(server);
    EXPECT_EQ(withoutMemory([&] { return readByte(0x20); }), Failed);
    EXPECT_EQ(withoutMemory([&] {
                  return server.buildReadBlockHID_Bundle(0x99, 0xB0, 4, data, next);
              }),
              Failed);
    withoutMemory([&] { server.PushPlaceholder(); });
    EXPECT_EQ(Access::queuedEntries(server), 0u);
    EXPECT_EQ(Access::outBuffer(server), buffer) << "no pairs appended for an entry not queued";
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));

    ASSERT_EQ(readByte(0x20), Bundle);
    server.PushPlaceholder();
    ASSERT_EQ(readByte(0x21), Bundle);
    Status last = Timeout;
    EXPECT_TRUE(server.setBundle(false, data, next, last));
    EXPECT_EQ(last, Successful);
    ASSERT_EQ(next, 3);
    EXPECT_EQ(data[0], 0x41u);
    EXPECT_EQ(data[1], 0u);
    EXPECT_EQ(data[2], 0x42u);
}

TEST_F(BundleOutOfMemory, FlushWithoutRoomForTheAnswersSendsNothingAndKeepsTheBatch) {
    ASSERT_EQ(readByte(0x20), Bundle);
    ASSERT_EQ(readByte(0x21), Bundle);
    const auto buffer = Access::outBuffer(server);

    EXPECT_EQ(withoutMemory([&] { return server.flushOutputBuf(); }), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);
    EXPECT_EQ(Access::outBuffer(server), buffer);
    EXPECT_EQ(Access::queuedEntries(server), 2u);
    EXPECT_TRUE(testing::bundleInvariantsHold(server));

    EXPECT_EQ(server.flushOutputBuf(), Successful);
    EXPECT_EQ(usb->count(Kind::Write), 1u);
    EXPECT_EQ(server.flushOutputBuf_Bundle(data, next), Successful);
    ASSERT_EQ(next, 2);
    EXPECT_EQ(data[0], 0x41u);
    EXPECT_EQ(data[1], 0x42u);
}

}  // namespace
}  // namespace Korvane::Ravlon
