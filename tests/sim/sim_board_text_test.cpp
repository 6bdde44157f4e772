// Boards written as text in the board file format: the parser reads the text
// back as the same board, and the lines are those a person writes by hand.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::testing {
namespace {

// What a process-call register answers to three bytes (no function: reverse).
std::vector<std::uint8_t> answerOf(const RegisterDefinition& r) {
    // The three bytes differ from one another, so a reversed answer (0x30, 0x20, 0x10) cannot be
    // mistaken for an echo or a constant.
    const std::array<std::uint8_t, 3> written{0x10, 0x20, 0x30};
    // 255 bytes is the largest answer that a one-byte block count can announce, so the function
    // gets room for a full block.
    std::array<std::uint8_t, 255> answer{};
    // A register with no function and one whose function reverses its input give the same bytes
    // here, so they count as the same register.
    const std::size_t n =
        r.function ? r.function(written, answer) : reverseProcessCall(written, answer);
    // Cuts the buffer to the n bytes the function reported; the zeros behind them are not part of
    // the answer. n must not exceed 255, the size of the buffer.
    return {answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Compares field by field with EXPECT, so one run reports each field that differs. The function
// member is left out of the field checks and judged by its answer instead.
void expectSameRegister(const RegisterDefinition& a, const RegisterDefinition& b) {
    EXPECT_EQ(a.space, b.space);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.access, b.access);
    EXPECT_EQ(a.page, b.page);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.format, b.format);
    // The check on the kind matters because answerOf falls back to reversing for a register with
    // no function, which means nothing for a byte, word or block register.
    if (a.kind == RegisterKind::ProcessCall) {
        EXPECT_EQ(answerOf(a), answerOf(b));
    }
}

// Devices, registers and coefficients are paired by index, so the same entries in another order
// count as a difference. A failed ASSERT leaves this helper but not the test that called it.
void expectSameBoard(const SimulatedBoard& a, const SimulatedBoard& b) {
    // This has to be an ASSERT: the loop indexes b.devices with positions taken from a, and a
    // shorter b would be read past its end.
    ASSERT_EQ(a.devices.size(), b.devices.size());
    for (std::size_t d = 0; d < a.devices.size(); ++d) {
        const DeviceDefinition& x = a.devices[d];
        const DeviceDefinition& y = b.devices[d];
        // std::to_string writes decimal, so a failure on the device at 0xB0 is traced as "device
        // 176".
        SCOPED_TRACE("device " + std::to_string(x.address));
        EXPECT_EQ(x.address, y.address);
        EXPECT_EQ(x.pages, y.pages);
        EXPECT_EQ(x.invertedPec, y.invertedPec);
        EXPECT_EQ(x.receiveByteCommand, y.receiveByteCommand);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.seed, y.seed);
        ASSERT_EQ(x.registers.size(), y.registers.size());
        for (std::size_t r = 0; r < x.registers.size(); ++r) {
            SCOPED_TRACE("register " + std::to_string(r));
            expectSameRegister(x.registers[r], y.registers[r]);
        }
        ASSERT_EQ(x.coefficients.size(), y.coefficients.size());
        for (std::size_t c = 0; c < x.coefficients.size(); ++c) {
            EXPECT_EQ(x.coefficients[c].command, y.coefficients[c].command);
            EXPECT_EQ(x.coefficients[c].page, y.coefficients[c].page);
            EXPECT_EQ(x.coefficients[c].coefficients.m, y.coefficients[c].coefficients.m);
            EXPECT_EQ(x.coefficients[c].coefficients.b, y.coefficients[c].coefficients.b);
            EXPECT_EQ(x.coefficients[c].coefficients.R, y.coefficients[c].coefficients.R);
        }
    }
}

// Sets the address and the two lists and leaves the other fields at their defaults; a test that
// needs pages, a name or a seed assigns them afterwards.
DeviceDefinition device(std::uint8_t address, std::vector<RegisterDefinition> registers = {},
                        std::vector<CoefficientDefinition> coefficients = {}) {
    DeviceDefinition d;
    d.address = address;
    d.registers = std::move(registers);
    d.coefficients = std::move(coefficients);
    return d;
}

// A parse failure is recorded here with the line, the message and the whole text. The caller then
// gets an empty board instead of an empty optional, so its own comparisons can still run.
SimulatedBoard parsed(const std::string& text) {
    BoardParseError error;
    const auto board = parseSimulatedBoard(text, &error);
    EXPECT_TRUE(board) << "line " << error.line << ": " << error.message << "\n" << text;
    return board.value_or(SimulatedBoard{});
}

// Boards built in code: every device option away from its default, every
// register kind and space, access both ways, pages interleaved with "all".
TEST(SimBoardText, WrittenBoardsParseBackAsTheSameBoard) {
    // The blocks are chosen to strain the quoting: "KV #" holds a space and the comment sign, the
    // bytes 0x00 0x22 0xFF hold a quote between two unprintable values, and one block is empty.
    DeviceDefinition rail = device(
        0xB0,
        {{.code = 0x03, .kind = RegisterKind::SendByte},
         {.code = 0x98, .kind = RegisterKind::Byte, .access = Access::ReadOnly, .value = 0x33},
         {.code = 0x8B,
          .kind = RegisterKind::Word,
          .access = Access::ReadOnly,
          .page = 2,
          .value = 0x34D1},
         {.code = 0x21, .kind = RegisterKind::Word, .page = 0, .value = 0x0266},
         {.code = 0x99, .kind = RegisterKind::Block, .bytes = {'K', 'V', ' ', '#'}},
         {.code = 0x9A,
          .kind = RegisterKind::Block,
          .access = Access::ReadWrite,
          .page = 1,
          .bytes = {0x00, 0x22, 0xFF}},
         {.code = 0x9E, .kind = RegisterKind::Block, .bytes = {}},
         {.code = 0xD4, .kind = RegisterKind::ProcessCall},
         {.space = CommandSpace::Extended,
          .code = 0x10,
          .kind = RegisterKind::Word,
          .access = Access::ReadOnly,
          .value = 0xBEEF},
         {.space = CommandSpace::Extended, .code = 0x11, .kind = RegisterKind::Byte, .value = 0x7F},
         {.space = CommandSpace::Wide,
          .code = 0x1234,
          .kind = RegisterKind::Word,
          .access = Access::ReadOnly,
          .value = 0xCAFE}},
        {{.command = 0x8B, .coefficients = {.m = -3, .b = 100, .R = -2}, .page = 2},
         {.command = 0x21, .coefficients = {.m = 512, .b = 0, .R = 0}}});
    // Three pages make 0 to 2 valid, which covers page 2, the highest one used by the registers
    // and coefficients above.
    rail.pages = 3;
    rail.invertedPec = true;
    rail.receiveByteCommand = 0x79;
    rail.name = "rail_a";
    rail.seed = 42;
    DeviceDefinition monitor = device(0x40);
    // The space in this name means it survives the round trip only if it is written as one quoted
    // token.
    monitor.name = "power monitor";
    // A name with a quote: no quoted token carries it, so it is left out.
    DeviceDefinition unnamed = device(0x42);
    unnamed.name = "KV \"twin\"";

    // The first board has no devices at all and the second has one device with no registers, so
    // the writer's output for empty lists must parse too.
    const std::vector<SimulatedBoard> boards = {
        {}, {.devices = {device(0xB0)}}, {.devices = {rail, monitor, unnamed}}};
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE("board " + std::to_string(i));
        // The expected board is a copy because one field does not survive the writing: the name of
        // the device at 0x42, cleared below.
        SimulatedBoard expected = boards[i];
        for (auto& d : expected.devices) {
            if (d.address == 0x42) d.name.clear();
        }
        expectSameBoard(parsed(simulatedBoardText(boards[i])), expected);
    }
}

// The parsed default board, written and parsed again, holds the same raw
// registers: its readings come back as the words they hold.
TEST(SimBoardText, TheDefaultBoardWrittenKeepsEveryRegisterValue) {
    const SimulatedBoard& original = defaultSimulatedBoard();
    const SimulatedBoard again = parsed(simulatedBoardText(original));
    // expectSameBoard does not fit here, since it also demands equal formats, and a register that
    // had another format comes back as Raw.
    ASSERT_EQ(again.devices.size(), original.devices.size());
    for (std::size_t d = 0; d < original.devices.size(); ++d) {
        const auto& x = original.devices[d].registers;
        const auto& y = again.devices[d].registers;
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t r = 0; r < x.size(); ++r) {
            EXPECT_EQ(x[r].code, y[r].code);
            EXPECT_EQ(x[r].page, y[r].page);
            EXPECT_EQ(x[r].value, y[r].value);
            EXPECT_EQ(x[r].bytes, y[r].bytes);
            EXPECT_EQ(y[r].format, ValueFormat::Raw);
        }
    }
}

TEST(SimBoardText, LinesAreThoseOfAHandWrittenBoard) {
    DeviceDefinition rail =
        device(0xB0,
               {{.code = 0x03, .kind = RegisterKind::SendByte},
                {.code = 0x8B,
                 .kind = RegisterKind::Word,
                 .access = Access::ReadOnly,
                 .page = 1,
                 .value = 0x34D1},
                {.code = 0x9A,
                 .kind = RegisterKind::Block,
                 .access = Access::ReadWrite,
                 .page = 1,
                 .bytes = {'K', 'V', '-', '2'}},
                {.code = 0x20, .kind = RegisterKind::Byte, .value = 0x40}},
               {{.command = 0x8B, .coefficients = {.m = 2, .b = 0, .R = -1}, .page = 1}});
    rail.pages = 2;
    const SimulatedBoard board{.devices = {rail}};
    // 0xB0 is an 8-bit address and device7 takes the 7-bit one, 0xB0 >> 1 = 0x58. A page line
    // appears where the page changes: page 1 covers the word and the block, "page all" returns to
    // the byte register, and page 1 is named again because coefficients follow all the registers.
    // The send and byte lines, whose access was left at its default, carry no access word.
    EXPECT_EQ(simulatedBoardText(board),
              "device7 0x58 pages 2\n"
              "  send 0x03  # CLEAR_FAULTS\n"
              "  page 1\n"
              "  word 0x8b 0x34d1 ro  # READ_VOUT\n"
              "  block 0x9a \"KV-2\" rw  # MFR_MODEL\n"
              "  page all\n"
              "  byte 0x20 0x40  # VOUT_MODE\n"
              "  page 1\n"
              "  coefficients 0x8b 2 0 -1\n");
}

// A process call whose answer no board line names is said in a comment, and
// the rest of the board still loads.
TEST(SimBoardText, AnUnnamedProcessCallAnswerIsAComment) {
    // Answers 0x55 whatever it is sent, so it cannot be taken for the reversing call that the text
    // format can name. The return value is the number of bytes put in out.
    const auto constant = [](std::span<const std::uint8_t>, std::span<std::uint8_t> out) {
        out[0] = 0x55;
        return std::size_t{1};
    };
    // The process call stands first, so the byte register after it shows that loading carries on
    // past the comment.
    const SimulatedBoard board{
        .devices = {
            device(0xB0, {{.code = 0xD5, .kind = RegisterKind::ProcessCall, .function = constant},
                          {.code = 0x98, .kind = RegisterKind::Byte, .value = 0x22}})}};
    const std::string text = simulatedBoardText(board);
    // The newline is part of the search: it proves that the comment ends its own line and does not
    // swallow the register written next.
    EXPECT_NE(text.find("# process 0xd5: an answer no board line describes\n"), std::string::npos)
        << text;
    const SimulatedBoard again = parsed(text);
    ASSERT_EQ(again.devices.size(), 1u);
    // One register of the two is left, because a comment line defines nothing.
    ASSERT_EQ(again.devices[0].registers.size(), 1u);
    EXPECT_EQ(again.devices[0].registers[0].code, 0x98);
}

}  // namespace
}  // namespace Korvane::Ravlon::testing
