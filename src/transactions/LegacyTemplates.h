// The legacy adapter's transactions as data.
//
// A legacy frame carries at most three (control, data) pairs, so a register
// transaction becomes one or two frames in a row. The adapter keeps the bus
// transaction open from frame to frame; only a pair that carries STOP ends it.
// Each kind is a list of frames, each frame a list of pair templates; the
// interpreter in LegacySequence.h sends them in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Frame.h"
#include "ravlon/Ravlon.h"
#include "transactions/PairTemplate.h"

namespace Korvane::Ravlon::legacy {

// The request and answer arrays of the register transfers and the block
// write, and those of the block read, which may hold up to 255 data bytes.
inline constexpr std::size_t kRegisterArraySize = 20;
inline constexpr std::size_t kBlockReadArraySize = 256;

// The largest block whose length fits the count byte.
inline constexpr std::int32_t kMaxBlockBytes = 255;

struct FrameTemplate {
    std::uint8_t count = 0;
    std::array<PairTemplate, kLegacyMaxPairs> pairs{};

    constexpr std::span<const PairTemplate> view() const noexcept { return {pairs.data(), count}; }
};

struct Transaction {
    std::uint8_t frameCount = 0;
    std::array<FrameTemplate, 2> frames{};
    // Writes: the last pair carries STOP (control 16) unless the group flag
    // asks to keep the bus for the next transaction.
    bool stopUnlessGroup = false;
    // Reads: the value is taken low byte first from the data slots of
    // `valueBytes` pairs of the last answer, starting at pair `valuePair`.
    std::uint8_t valuePair = 0;
    std::uint8_t valueBytes = 0;

    constexpr std::span<const FrameTemplate> view() const noexcept {
        return {frames.data(), frameCount};
    }
};

struct KindEntry {
    BusProtocol protocol;
    Transaction transaction;
};

namespace detail {
using namespace control;
inline constexpr PairTemplate kAddress{kStartWrite, Slot::SA};
inline constexpr PairTemplate kReadAddress{kStartWrite, Slot::SR};
inline constexpr PairTemplate kCommand{kWrite, Slot::C};
inline constexpr PairTemplate kExtendedPrefix{kWrite, Slot::Literal, 0xFE};
inline constexpr PairTemplate kReadMore{kReadAck, Slot::Zero};
inline constexpr PairTemplate kReadLastByte{kReadLast, Slot::Zero};
// A write's last pair: STOP unless the group flag drops it.
inline constexpr PairTemplate kCommandLast{kWriteStop, Slot::C};
inline constexpr PairTemplate kLow{kWrite, Slot::D0};
inline constexpr PairTemplate kLowLast{kWriteStop, Slot::D0};
inline constexpr PairTemplate kHighLast{kWriteStop, Slot::D1};

inline constexpr FrameTemplate kSelectCommand{2, {kAddress, kCommand}};
inline constexpr FrameTemplate kSelectExtended{3, {kAddress, kExtendedPrefix, kCommand}};
inline constexpr FrameTemplate kReadBytePhase{2, {kReadAddress, kReadLastByte}};
inline constexpr FrameTemplate kReadWordPhase{3, {kReadAddress, kReadMore, kReadLastByte}};
inline constexpr FrameTemplate kWordData{2, {kLow, kHighLast}};
}  // namespace detail

// Kinds served by buildRead. The read phase follows the command code after a
// repeated START; the value comes from the data slots of pairs 2 and 3 of the
// answer to the second frame.
inline constexpr std::array kReads{
    KindEntry{ReadWriteByte, {2, {detail::kSelectCommand, detail::kReadBytePhase}, false, 2, 1}},
    KindEntry{ReadWriteWord, {2, {detail::kSelectCommand, detail::kReadWordPhase}, false, 2, 2}},
    KindEntry{ReadWriteExtended,
              {2, {detail::kSelectExtended, detail::kReadWordPhase}, false, 2, 2}},
};

// Kinds served by buildWrite. SendControlByte is a START and the address byte
// alone: it never carries STOP, whatever the group flag holds.
inline constexpr std::array kWrites{
    KindEntry{SendByte, {1, {FrameTemplate{2, {detail::kAddress, detail::kCommandLast}}}, true}},
    KindEntry{ReadWriteByte,
              {1,
               {FrameTemplate{3, {detail::kAddress, detail::kCommand, detail::kLowLast}}},
               true}},
    KindEntry{ReadWriteWord, {2, {detail::kSelectCommand, detail::kWordData}, true}},
    KindEntry{ReadWriteExtended, {2, {detail::kSelectExtended, detail::kWordData}, true}},
    KindEntry{SendControlByte, {1, {FrameTemplate{1, {detail::kAddress}}}, false}},
};

// Block transfers: an opening frame, then one frame per byte. The block read
// opens with the command code and the read address; the block write with the
// command code and the count byte (carried in the value's low byte, as each
// data byte is in its own frame).
inline constexpr FrameTemplate kBlockReadOpen{
    3, {detail::kAddress, detail::kCommand, detail::kReadAddress}};
inline constexpr FrameTemplate kBlockReadByte{1, {detail::kReadMore}};
inline constexpr FrameTemplate kBlockReadLast{1, {detail::kReadLastByte}};

inline constexpr FrameTemplate kBlockWriteOpen{
    3, {detail::kAddress, detail::kCommand, detail::kLow}};
// A block of zero bytes ends after its count byte.
inline constexpr FrameTemplate kBlockWriteEmpty{
    3, {detail::kAddress, detail::kCommand, detail::kLowLast}};
inline constexpr FrameTemplate kBlockWriteByte{1, {detail::kLow}};
inline constexpr FrameTemplate kBlockWriteLast{1, {detail::kLowLast}};

// The transaction of a kind, or nullptr when the table does not serve it.
constexpr const Transaction* find(std::span<const KindEntry> table, BusProtocol protocol) noexcept {
    for (const KindEntry& e : table) {
        if (e.protocol == protocol) return &e.transaction;
    }
    return nullptr;
}

}  // namespace Korvane::Ravlon::legacy
