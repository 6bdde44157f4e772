// Queuing an answer and delivering it through the read pipes.
#pragma once

#include "sim/SimulatedAdapterState.h"

namespace Korvane::Ravlon::sim {

// Makes `answer` (HID or legacy frame, per `box`) the pending answer, behind
// the stale and busy reports that the faults ask for.
void queueAnswer(SimulatedAdapter::State& s, Outbox& box, std::span<const std::uint8_t> answer);

// Fill `buffer` with what one read delivers; return the count.
std::uint32_t deliverHidReport(SimulatedAdapter::State& s, std::uint8_t* buffer,
                               std::uint32_t length);
std::uint32_t deliverLegacyBytes(SimulatedAdapter::State& s, std::uint8_t* buffer,
                                 std::uint32_t length);

}  // namespace Korvane::Ravlon::sim
