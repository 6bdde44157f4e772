// Bundle mode when memory runs out: the result queues cannot grow. The batched
// calls then report Failed (or, for a placeholder, queue nothing) instead of
// letting the allocation failure leave the library, and the batch frame and
// the queued reads stay in step, so the batch goes on once memory is back: the
// frame the adapter receives at the flush and the values delivered show it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"
#include "support/FrameHelpers.h"
#include "support/OpenedServer.h"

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

using testing::FakeUsbIo;
using testing::Pairs;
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

struct BundleOutOfMemory : testing::OpenedServer {
    std::array<std::uint32_t, 8> data{};
    std::int32_t next = 0;

    void SetUp() override {
        OpenedServer::SetUp();
        ASSERT_FALSE(server.setBundle(true));
        usb->readBytes = {0x41, 0x42, 0x43};
        usb->clearCalls();
    }
    Status readByte(std::uint16_t command) {
        return server.buildReadHID_Bundle(ReadWriteByte, command, 0xB0, data, next);
    }
    // The frame of the batched byte reads of 0x20 and 0x21 from 0xB0, alone.
    static testing::Bytes twoByteReads() {
        return testing::frameOf(Pairs{{0x08, 0xB0},
                                      {0x00, 0x20},
                                      {0x08, 0xB1},
                                      {0x11, 0x00},
                                      {0x08, 0xB0},
                                      {0x00, 0x21},
                                      {0x08, 0xB1},
                                      {0x11, 0x00}});
    }
    // The one frame written so far, its sequence bits cleared.
    testing::Bytes onlyFrameWritten() const {
        const auto frames = usb->framesWritten();
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? testing::Bytes{} : testing::withoutSequence(frames[0]);
    }
};

TEST_F(BundleOutOfMemory, BatchedReadsAndPlaceholdersQueueNothingAndTheBatchGoesOn) {
    // The queues have never grown: the first entries need memory.
    EXPECT_EQ(withoutMemory([&] { return readByte(0x20); }), Failed);
    EXPECT_EQ(
        withoutMemory([&] { return server.buildReadBlockHID_Bundle(0x99, 0xB0, 4, data, next); }),
        Failed);
    withoutMemory([&] { server.PushPlaceholder(); });
    EXPECT_EQ(usb->count(Kind::Write), 0u);

    ASSERT_EQ(readByte(0x20), Bundle);
    server.PushPlaceholder();
    ASSERT_EQ(readByte(0x21), Bundle);
    Status last = Timeout;
    EXPECT_TRUE(server.setBundle(false, data, next, last));
    EXPECT_EQ(last, Successful);
    // No pairs appended for the entries not queued, and no values for them.
    EXPECT_EQ(onlyFrameWritten(), twoByteReads());
    ASSERT_EQ(next, 3);
    EXPECT_EQ(data[0], 0x41u);
    EXPECT_EQ(data[1], 0u);
    EXPECT_EQ(data[2], 0x42u);
}

TEST_F(BundleOutOfMemory, FlushWithoutRoomForTheAnswersSendsNothingAndKeepsTheBatch) {
    ASSERT_EQ(readByte(0x20), Bundle);
    ASSERT_EQ(readByte(0x21), Bundle);

    EXPECT_EQ(withoutMemory([&] { return server.flushOutputBuf(); }), Failed);
    EXPECT_EQ(usb->count(Kind::Write), 0u);

    // The batch is kept as it was: the same frame goes out, both reads stay
    // queued and deliver their values.
    EXPECT_EQ(server.flushOutputBuf(), Successful);
    EXPECT_EQ(onlyFrameWritten(), twoByteReads());
    EXPECT_EQ(server.flushOutputBuf_Bundle(data, next), Successful);
    ASSERT_EQ(next, 2);
    EXPECT_EQ(data[0], 0x41u);
    EXPECT_EQ(data[1], 0x42u);
}

}  // namespace
}  // namespace Korvane::Ravlon
