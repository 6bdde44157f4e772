// Batched reads in bundle mode, per result slot delivered: one iteration
// switches bundle mode on, queues a full frame of reads and switches it off
// with the caller's array, which sends the frame and fills one slot per read.
// A first batch before the loop lets the queues grow to their size, so the
// loop shows what a batched read costs in steady use.
#include <array>

#include "Benchmarks.h"
#include "InstantServer.h"
#include "Measure.h"

namespace Korvane::Ravlon::bench {

namespace {

constexpr std::uint16_t kSlave = 0xB0;
constexpr std::uint16_t kFirstCommand = 0x88;

// Runs one batch of perFrame reads; queue(server, k, slots, next) queues read
// k. True when every read was queued and every slot delivered.
template <class Queue>
bool runBatch(Ravlon& server, int perFrame, const Queue& queue, std::span<std::uint32_t> slots) {
    std::int32_t next = 0;
    bool queued = !server.setBundle(true);
    for (int k = 0; k < perFrame; ++k) queued &= queue(server, k, slots, next) != Failed;
    Status sent = Failed;
    server.setBundle(false, slots, next, sent);
    return queued && sent == Successful && next == perFrame;
}

// perFrame: reads of this kind that fill one frame.
template <class Queue>
void addBatched(const char* name, int perFrame, Queue queue) {
    add(
        name,
        [perFrame, queue](benchmark::State& state, const Scope& scope) {
            InstantServer s;
            std::array<std::uint32_t, 8> slots{};
            if (!runBatch(s.server, perFrame, queue, slots)) {
                fail(state, "the batch was not delivered");
                return;
            }
            bool delivered = true;
            measure(state, scope.with(*s.adapter), [&] {
                slots.fill(0);
                delivered &= runBatch(s.server, perFrame, queue, slots);
                benchmark::DoNotOptimize(slots);
            });
            if (!delivered) fail(state, "a batch was not delivered");
        },
        perFrame);
}

std::uint16_t command(int k) { return static_cast<std::uint16_t>(kFirstCommand + k); }

}  // namespace

void registerBatchedReadBenchmarks() {
    const auto dataRead = [](BusProtocol kind) {
        return [kind](Ravlon& r, int k, std::span<std::uint32_t> data, std::int32_t& next) {
            return r.get_DataBundle(kind, command(k), kSlave, data, next);
        };
    };
    addBatched("batched/get_DataBundle/byte", 7, dataRead(ReadWriteByte));
    addBatched("batched/get_DataBundle/word", 6, dataRead(ReadWriteWord));
    addBatched("batched/get_BlockBundle/4_bytes", 3,
               [](Ravlon& r, int k, std::span<std::uint32_t> data, std::int32_t& next) {
                   return r.get_BlockBundle(command(k), kSlave, 4, data, next);
               });
}

}  // namespace Korvane::Ravlon::bench
