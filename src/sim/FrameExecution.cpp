// How the adapter executes a request frame: step by step, each control byte
// telling it what to do on the bus (or with its own parallel port and
// firmware version), until every step has completed or one fails.
#include <algorithm>

#include "sim/AdapterFrame.h"
#include "sim/SimulatedAdapterState.h"

namespace Korvane::Ravlon::sim {

namespace {

// Executes step i of the request; its results go into the answer. False
// ends the frame.
bool executeStep(SimulatedAdapter::State& s, const RequestFrame& request, AnswerFrame& answer,
                 std::size_t i) {
    const Step step = request.step(i);
    if (step.reservedBitsSet()) return false;
    switch (static_cast<StepOp>(step.opcode())) {
        case StepOp::WriteByte:
            if (!s.bus.write(step.data, step.startOrAck())) return false;
            break;
        case StepOp::ReadByte: {
            const auto byte = s.bus.read(step.startOrAck());
            if (!byte) return false;
            answer.setData(i, *byte);
            break;
        }
        case StepOp::WriteParallel:
            s.parallel = static_cast<std::uint16_t>((step.data << 8) | request.byteAfter(i));
            return true;
        case StepOp::ReadParallel:
            answer.setData(i, static_cast<std::uint8_t>(s.parallel >> 8));
            answer.setByteAfter(i, static_cast<std::uint8_t>(s.parallel));
            return true;
        case StepOp::ReadFirmware: answer.setData(i, s.firmware); return true;
        default: return false;
    }
    return !step.stopAfter() || s.bus.stop();
}

}  // namespace

bool executeFrame(SimulatedAdapter::State& s, std::span<const std::uint8_t> request,
                  std::span<std::uint8_t> answer, std::size_t maxPairs) {
    std::copy(request.begin(), request.end(), answer.begin());
    const RequestFrame frame(request);
    AnswerFrame reply(answer);
    const std::size_t steps = frame.declaredSteps();
    bool ok = steps <= maxPairs;
    for (std::size_t i = 0; ok && i < steps; ++i) ok = executeStep(s, frame, reply, i);
    // A failed frame releases the bus, so the next one starts afresh.
    if (!ok) s.bus.release();
    reply.finish(frame.sequenceBits(), ok);
    return ok;
}

}  // namespace Korvane::Ravlon::sim
