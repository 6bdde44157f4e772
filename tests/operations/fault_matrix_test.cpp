// The fault matrix: every public operation under every adapter fault, on
// both adapters. Each cell names the operation, the fault and the adapter,
// expects the status the operation documents for that fault, ends within a
// bounded number of exchanges, and leaves the library able to go on: the
// lock is free and the next plain read, after the faults are cleared (and,
// for an unplugged adapter, a reopen), reads the right value with the bus
// released after it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/Ravlon.h"
#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::testing {
namespace {

enum class Fault {
    None,
    Busy,
    Stale,
    ShortWrite,
    ShortRead,
    NoAnswer,
    SuccessClear,
    Unplug,
    BadPec
};
enum class Adapter { Hid, Legacy };

const char* faultName(Fault f) {
    switch (f) {
        case Fault::None: return "NoFault";
        case Fault::Busy: return "BusyThreeTimes";
        case Fault::Stale: return "StaleAnswers";
        case Fault::ShortWrite: return "ReportWrittenShort";
        case Fault::ShortRead: return "AnswerReadShort";
        case Fault::NoAnswer: return "NoAnswer";
        case Fault::SuccessClear: return "SuccessBitClear";
        case Fault::Unplug: return "UnpluggedMidTransaction";
        case Fault::BadPec: return "BadPec";
    }
    return "?";
}

// The most writes and reads one cell may make at the USB seam. The longest
// cell stays far below it: the HID page scan under busy answers, 253
// addresses of one write and four reads each (1265); a legacy timeout is 128
// polls of one frame and those of the release frame. An operation
// that loops makes them without end; past the bound the layer unplugs the
// adapter, so the operation ends and the cell fails by name instead of
// hanging. Counting exchanges rather than time keeps the guard the same on a
// loaded machine.
constexpr std::uint64_t kExchangeBound = 4000;

// Forwards to the simulated adapter and adds the two faults that act on the
// USB seam itself: the success bit of the next answer cleared, and the
// adapter unplugged right after the next frame went out (so its answer never
// comes back). Counts the writes and reads that reach it.
class FaultLayer : public UsbIo {
public:
    explicit FaultLayer(std::shared_ptr<SimulatedAdapter> sim) : sim_(std::move(sim)) {}

    bool clearNextSuccess = false;
    bool unplugAfterNextWrite = false;
    std::uint64_t exchanges = 0;
    std::uint64_t bound = ~std::uint64_t{0};  // exchanges after which the adapter is unplugged

    bool OpenUsbDeviceHID(char* p) override { return sim_->OpenUsbDeviceHID(p); }
    bool OpenUsbDevice(char* p) override { return sim_->OpenUsbDevice(p); }
    std::int32_t OpenUsbFile(const char* p, const char* n) override {
        return sim_->OpenUsbFile(p, n);
    }
    void GetReportBufLen(std::intptr_t h, std::uint32_t* in, std::uint32_t* out) override {
        sim_->GetReportBufLen(h, in, out);
    }
    std::int32_t WriteUsbFile(std::intptr_t h, const std::uint8_t* b, std::uint32_t n,
                              std::uint32_t* written, std::intptr_t o) override {
        count();
        const std::int32_t r = sim_->WriteUsbFile(h, b, n, written, o);
        if (unplugAfterNextWrite) {
            unplugAfterNextWrite = false;
            sim_->setUnplugged(true);
        }
        return r;
    }
    std::int32_t ReadUsbFile(std::intptr_t h, std::uint8_t* b, std::uint32_t n, std::uint32_t* read,
                             std::intptr_t o) override {
        count();
        const std::int32_t r = sim_->ReadUsbFile(h, b, n, read, o);
        // HID answers carry the report id first; the header byte follows.
        const std::size_t header = n > 8 ? 1 : 0;
        if (clearNextSuccess && *read > header) {
            clearNextSuccess = false;
            b[header] = static_cast<std::uint8_t>(b[header] & ~1u);
        }
        return r;
    }
    void CloseUsbDevice(std::intptr_t h) override { sim_->CloseUsbDevice(h); }

private:
    void count() {
        if (++exchanges > bound) sim_->setUnplugged(true);
    }

    std::shared_ptr<SimulatedAdapter> sim_;
};

// What a row's operation touches, which decides what each fault does to it.
enum class Touch {
    Nothing,      // no exchange at all
    Exchange,     // exchanges with the adapter
    VerifiedPec,  // exchanges, and checks the device's PEC
};

struct Bench {
    std::shared_ptr<SimulatedAdapter> sim;
    std::shared_ptr<FaultLayer> usb;
    Ravlon server;
    std::array<std::uint32_t, 8> results{};
    std::int32_t nextIndex = 0;
    std::string scanOutput;
    Fault fault = Fault::None;
    explicit Bench(std::shared_ptr<SimulatedAdapter> s)
        : sim(s), usb(std::make_shared<FaultLayer>(s)), server(usb) {}
};

struct Row {
    const char* name;
    Touch touch;
    bool hidOnly;
    bool guarded;                         // collapses every failure to Failed
    std::function<void(Bench&)> prepare;  // runs before the fault is set
    std::function<Status(Bench&)> run;
    std::function<void(Bench&, Status)> after;  // further checks of the cell
};

constexpr std::uint8_t kRegulator = 0xB0;
constexpr std::uint16_t kVoutCommand = 0x21;  // word 0x0266 on page 0
constexpr std::uint16_t kOperation = 0x01;    // byte 0x80

void nothing(Bench&) {}
void noMore(Bench&, Status) {}

Status readWord(Bench& b, BusProtocol kind) {
    std::uint32_t v = 0xDEAD;
    const Status s = b.server.get_Data(kind, kVoutCommand, kRegulator, v);
    EXPECT_EQ(v, s == Successful ? 0x0266u : 0xDEADu);
    return s;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"get_Status", Touch::Nothing, false, true, nothing,
         [](Bench& b) { return b.server.get_Status(); }, noMore},
        {"get_Version", Touch::Nothing, false, true, nothing,
         [](Bench& b) {
             std::uint32_t v = 0;
             return b.server.get_Version(v);
         },
         noMore},
        {"checkFirmwareVersion", Touch::Nothing, false, false, nothing,
         [](Bench&) {
             std::uint32_t v = 0;
             return Ravlon::checkFirmwareVersion(v);
         },
         noMore},
        {"get_Parallel", Touch::Exchange, false, true,
         [](Bench& b) { b.sim->setParallelPort(0xABCD); },
         [](Bench& b) {
             std::uint32_t v = 7;
             const Status s = b.server.get_Parallel(v);
             EXPECT_EQ(v, s == Successful ? 0xABCDu : 7u);
             return s;
         },
         noMore},
        {"put_Parallel", Touch::Exchange, false, true, nothing,
         [](Bench& b) { return b.server.put_Parallel(0x2345); }, noMore},
        {"get_DongleVer", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             std::uint32_t v = 0;
             return b.server.get_DongleVer(v);
         },
         noMore},
        // The scan reports no status: a fault costs at most the address it
        // hits (0x02, where no device answers), and an unplugged adapter every
        // address. HID only: on the legacy adapter 253 unanswered addresses
        // take minutes by design.
        {"CheckStartingPages", Touch::Nothing, true, false, nothing,
         [](Bench& b) {
             ::testing::internal::CaptureStdout();
             b.server.CheckStartingPages();
             b.scanOutput = ::testing::internal::GetCapturedStdout();
             return Successful;
         },
         [](Bench& b, Status) {
             EXPECT_EQ(b.scanOutput.rfind("Checking starting pages\n", 0), 0u);
             if (b.fault == Fault::Unplug) {
                 EXPECT_EQ(b.scanOutput.find("SA="), std::string::npos);
             } else {
                 EXPECT_NE(b.scanOutput.find("SA=B0 Page=00"), std::string::npos);
                 EXPECT_NE(b.scanOutput.find("SA=B4 Page=00"), std::string::npos);
             }
         }},
        {"get_Data", Touch::Exchange, false, true, nothing,
         [](Bench& b) { return readWord(b, ReadWriteWord); }, noMore},
        {"get_DataVerifiedPec", Touch::VerifiedPec, true, true, nothing,
         [](Bench& b) {
             const Status s = readWord(b, ReadWriteWordWithPEC);
             if (b.fault == Fault::BadPec) {
                 EXPECT_EQ(b.server.getLastStatus(), BadPEC);
             }
             return s;
         },
         noMore},
        {"put_Data", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             return b.server.put_Data(ReadWriteWord, kVoutCommand, kRegulator, 0x0270, false, 0);
         },
         noMore},
        {"put_ControlByte", Touch::Exchange, false, true, nothing,
         [](Bench& b) { return b.server.put_ControlByte(kRegulator); }, noMore},
        {"get_Block", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             std::int32_t n = 7;
             std::array<std::uint8_t, 8> bytes{};
             const Status s = b.server.get_Block(false, 0x99, kRegulator, n, bytes);
             if (s == Successful) {
                 EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "KORVANE");
             }
             return s;
         },
         noMore},
        {"get_LongBlock", Touch::VerifiedPec, false, true, nothing,
         [](Bench& b) {
             std::int32_t n = -1;
             std::array<std::uint8_t, 32> bytes{};
             const Status s = b.server.get_LongBlock(0x99, kRegulator, n, bytes);
             if (s == Successful) {
                 EXPECT_EQ(n, 7);
                 EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "KORVANE");
             } else {
                 EXPECT_EQ(n, -1) << "the count is left as it was";
             }
             if (b.fault == Fault::BadPec) {
                 EXPECT_EQ(b.server.getLastStatus(), BadPEC);
             }
             return s;
         },
         noMore},
        // Write the command code, repeated START, read the word: VOUT_COMMAND.
        {"transferMessages", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             std::array<std::uint8_t, 1> command{0x21};
             std::array<std::uint8_t, 2> word{};
             const std::array<I2cMessage, 2> messages{
                 {{kRegulator, false, command}, {kRegulator, true, word}}};
             const Status s = b.server.transferMessages(messages);
             if (s == Successful) {
                 EXPECT_EQ(word, (std::array<std::uint8_t, 2>{0x66, 0x02}));
             }
             return s;
         },
         noMore},
        {"put_Block", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             const std::array<std::uint8_t, 4> bytes{'S', 'N', '4', '2'};
             return b.server.put_Block(0x9E, kRegulator, 4, bytes, false);
         },
         noMore},
        {"get_Literal", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             double v = 0;
             std::uint32_t raw = 0;
             return b.server.get_Literal(0x88, kRegulator, v, raw, ReadWriteWord);
         },
         noMore},
        {"put_Literal", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             return b.server.put_Literal(0x46, kRegulator, 35.0, false, ReadWriteWord);
         },
         noMore},
        {"get_Linear", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             double v = 0;
             std::uint32_t raw = 0;
             return b.server.get_Linear(kVoutCommand, kRegulator, v, raw, ReadWriteWord);
         },
         noMore},
        {"put_Linear", Touch::Exchange, false, true, nothing,
         [](Bench& b) {
             return b.server.put_Linear(kVoutCommand, kRegulator, 1.25, false, ReadWriteWord);
         },
         noMore},
        {"buildReadHID", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             std::uint32_t v = 0;
             return b.server.buildReadHID(ReadWriteWord, kVoutCommand, kRegulator, v, 0);
         },
         noMore},
        {"buildReadHIDwithPEC", Touch::VerifiedPec, true, false, nothing,
         [](Bench& b) {
             std::uint32_t v = 0;
             return b.server.buildReadHIDwithPEC(ReadWriteByteWithPEC, kOperation, kRegulator, v,
                                                 0);
         },
         noMore},
        {"buildWriteHID", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             return b.server.buildWriteHID(ReadWriteByte, kOperation, kRegulator, 0x80, false);
         },
         noMore},
        {"buildWriteHIDwithPEC", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             return b.server.buildWriteHIDwithPEC(ReadWriteByte, kOperation, kRegulator, 0x80,
                                                  false);
         },
         noMore},
        {"buildReadBlockHID", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             std::int32_t n = 2;
             std::array<std::uint8_t, 2> d{};
             return b.server.buildReadBlockHID(0x9B, kRegulator, n, d);
         },
         noMore},
        {"buildReadBlockHIDwithPEC", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             std::int32_t n = 2;
             std::array<std::uint8_t, 2> d{};
             return b.server.buildReadBlockHIDwithPEC(0x9B, kRegulator, n, d);
         },
         noMore},
        {"buildWriteBlockHID", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             const std::array<std::uint8_t, 2> d{'X', 'Y'};
             return b.server.buildWriteBlockHID(0x9E, kRegulator, 2, d, false);
         },
         noMore},
        {"buildWriteBlockHIDwithPEC", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             const std::array<std::uint8_t, 2> d{'X', 'Y'};
             return b.server.buildWriteBlockHIDwithPEC(0x9E, kRegulator, 2, d, false);
         },
         noMore},
        {"buildWriteBlockReadBlockHID", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             std::int32_t n = 3;
             std::array<std::uint8_t, 8> d{1, 2, 3};
             const Status s = b.server.buildWriteBlockReadBlockHID(0xE0, kRegulator, n, d, false);
             if (s == Successful) {
                 EXPECT_EQ((std::array<std::uint8_t, 3>{d[0], d[1], d[2]}),
                           (std::array<std::uint8_t, 3>{3, 2, 1}));
             }
             return s;
         },
         noMore},
        {"buildWriteBlockReadBlockHIDwithPEC", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             std::int32_t n = 3;
             std::array<std::uint8_t, 8> d{1, 2, 3};
             return b.server.buildWriteBlockReadBlockHIDwithPEC(0xE0, kRegulator, n, d, false);
         },
         noMore},
        {"WRITE_SMBALERT_MASK", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             const std::uint16_t m = 0x40;
             return b.server.WRITE_SMBALERT_MASK(kRegulator, 0x7A, m);
         },
         noMore},
        {"READ_SMBALERT_MASK", Touch::Exchange, true, false, nothing,
         [](Bench& b) {
             std::uint16_t m = 0;
             return b.server.READ_SMBALERT_MASK(kRegulator, 0x7A, m);
         },
         noMore},
        // Bundle mode: the reads and writes are only queued; the flush that
        // ends the batch meets the fault and reports it in lastStatus, and
        // still moves nextIndex by one per queued entry.
        {"get_DataBundle+setBundle", Touch::Exchange, true, false,
         [](Bench& b) {
             b.server.setBundle(true);
             ASSERT_EQ(b.server.get_DataBundle(ReadWriteWord, kVoutCommand, kRegulator, b.results,
                                               b.nextIndex),
                       Bundle);
             b.server.PushPlaceholder();
         },
         [](Bench& b) {
             Status last = Bundle;
             b.server.setBundle(false, b.results, b.nextIndex, last);
             return last;
         },
         [](Bench& b, Status s) {
             EXPECT_EQ(b.nextIndex, 2);
             if (s == Successful) {
                 EXPECT_EQ(b.results[0], 0x0266u);
             }
             EXPECT_EQ(b.results[1], 0u);
         }},
        // The seventh word read does not fit: get_DataBundle itself sends the
        // six before it and meets the fault; its own read waits in the batch.
        {"get_DataBundle flushing a full batch", Touch::Exchange, true, true,
         [](Bench& b) {
             b.server.setBundle(true);
             for (int i = 0; i < 6; ++i) {
                 ASSERT_EQ(b.server.get_DataBundle(ReadWriteWord, kVoutCommand, kRegulator,
                                                   b.results, b.nextIndex),
                           Bundle);
             }
         },
         [](Bench& b) {
             return b.server.get_DataBundle(ReadWriteWord, kVoutCommand, kRegulator, b.results,
                                            b.nextIndex);
         },
         [](Bench& b, Status s) {
             EXPECT_EQ(b.nextIndex, 6);
             if (s == Successful) {
                 EXPECT_EQ(b.results[5], 0x0266u);
             }
             Status last = Failed;
             b.server.setBundle(false, b.results, b.nextIndex, last);
             EXPECT_EQ(last, Successful);
             EXPECT_EQ(b.nextIndex, 7);
             EXPECT_EQ(b.results[6], 0x0266u);
         }},
        {"get_BlockBundle+flushOutputBuf_Bundle", Touch::Exchange, true, false,
         [](Bench& b) {
             b.server.setBundle(true);
             ASSERT_EQ(b.server.get_BlockBundle(0x9B, kRegulator, 2, b.results, b.nextIndex),
                       Successful);
         },
         [](Bench& b) { return b.server.flushOutputBuf_Bundle(b.results, b.nextIndex); },
         [](Bench& b, Status s) {
             EXPECT_EQ(b.nextIndex, 1);
             if (s == Successful) {
                 EXPECT_EQ(b.results[0], 'A' + 256u * '2');
             }
             b.server.setBundle(false);
         }},
        {"put_Data bundled+flushOutputBuf", Touch::Exchange, true, false,
         [](Bench& b) {
             b.server.setBundle(true);
             ASSERT_EQ(b.server.put_Data(ReadWriteByte, kOperation, kRegulator, 0x80, false, 0),
                       Successful);
         },
         [](Bench& b) { return b.server.flushOutputBuf(); },
         [](Bench& b, Status) { b.server.setBundle(false); }},
        {"put_Block bundled+setBundle", Touch::Exchange, true, false,
         [](Bench& b) {
             b.server.setBundle(true);
             const std::array<std::uint8_t, 2> d{'Q', 'R'};
             ASSERT_EQ(b.server.put_Block(0x9E, kRegulator, 2, d, false), Successful);
         },
         [](Bench& b) {
             Status last = Bundle;
             b.server.setBundle(false, last);
             return last;
         },
         noMore},
    };
    return table;
}

// The status a cell expects: what the exchange reports for the fault, as the
// row reports it.
Status expected(const Row& row, Fault fault, Adapter adapter) {
    Status s = Successful;
    if (row.touch != Touch::Nothing) {
        const bool hid = adapter == Adapter::Hid;
        switch (fault) {
            case Fault::None:
            case Fault::Busy:
            case Fault::Stale: break;
            // A legacy answer's last byte carries nothing these frames read.
            case Fault::ShortRead: s = hid ? Failed : Successful; break;
            // The legacy exchange does not look at the count written: the
            // lost frame shows as no answer.
            case Fault::ShortWrite: s = hid ? Failed : Timeout; break;
            case Fault::NoAnswer: s = Timeout; break;
            case Fault::Unplug: s = hid ? Failed : Timeout; break;
            case Fault::SuccessClear: s = Failed; break;
            case Fault::BadPec: s = row.touch == Touch::VerifiedPec ? BadPEC : Successful; break;
        }
    }
    if (row.guarded && s != Successful) s = Failed;
    return s;
}

struct Cell {
    std::size_t row;
    Fault fault;
    Adapter adapter;
};

void PrintTo(const Cell& cell, std::ostream* os) {
    *os << rows()[cell.row].name << " / " << faultName(cell.fault) << " / "
        << (cell.adapter == Adapter::Hid ? "HID" : "legacy");
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
    std::string name = rows()[info.param.row].name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_" + faultName(info.param.fault) +
           (info.param.adapter == Adapter::Hid ? "_Hid" : "_Legacy");
}

std::vector<Cell> allCells() {
    std::vector<Cell> cells;
    for (std::size_t r = 0; r < rows().size(); ++r) {
        for (Adapter a : {Adapter::Hid, Adapter::Legacy}) {
            if (a == Adapter::Legacy && rows()[r].hidOnly) continue;
            for (Fault f :
                 {Fault::None, Fault::Busy, Fault::Stale, Fault::ShortWrite, Fault::ShortRead,
                  Fault::NoAnswer, Fault::SuccessClear, Fault::Unplug, Fault::BadPec}) {
                cells.push_back({r, f, a});
            }
        }
    }
    return cells;
}

void inject(Bench& b, Fault fault) {
    switch (fault) {
        case Fault::None: break;
        case Fault::Busy: b.sim->setBusyAnswers(3); break;
        case Fault::Stale: b.sim->setStaleAnswers(2); break;
        case Fault::ShortWrite: b.sim->shortenNextWrites(1); break;
        case Fault::ShortRead: b.sim->shortenNextReads(1); break;
        case Fault::NoAnswer: b.sim->dropNextAnswers(1); break;
        case Fault::SuccessClear: b.usb->clearNextSuccess = true; break;
        case Fault::Unplug: b.usb->unplugAfterNextWrite = true; break;
        case Fault::BadPec:
            b.server.setPecOption(1);
            b.sim->pmbusDevice(kRegulator)->corruptNextPecs(1);
            break;
    }
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, StatusBoundedTimeLockAndBusReleased) {
    const Cell cell = GetParam();
    const Row& row = rows()[cell.row];
    const bool hid = cell.adapter == Adapter::Hid;
    auto sim = std::make_shared<SimulatedAdapter>(
        defaultSimulatedBoard(), hid ? AdapterPresence::Hid : AdapterPresence::Legacy);
    Bench b(sim);
    b.server.oldDongle = !hid;
    ASSERT_EQ(b.server.OpenPort(), Successful);
    ASSERT_EQ(b.server.getHID(), hid);
    b.fault = cell.fault;
    row.prepare(b);
    inject(b, cell.fault);

    const std::uint64_t framesBefore = sim->framesExecuted();
    b.usb->bound = b.usb->exchanges + kExchangeBound;
    const Status s = row.run(b);
    const std::uint64_t exchanges = b.usb->exchanges - (b.usb->bound - kExchangeBound);
    b.usb->bound = ~std::uint64_t{0};
    // Bounded: the operation ended by itself, not at the layer's bound.
    EXPECT_LE(exchanges, kExchangeBound);
    EXPECT_EQ(s, expected(row, cell.fault, cell.adapter));
    // A transaction stops at its first failed frame: at most that frame (when
    // the adapter ran it) and one frame that releases the bus run. (A bad PEC
    // fails no frame: it shows once the whole transaction has run.)
    if (row.touch != Touch::Nothing && s != Successful && s != Bundle &&
        cell.fault != Fault::BadPec) {
        const bool firstRan = cell.fault == Fault::SuccessClear || cell.fault == Fault::ShortRead ||
                              cell.fault == Fault::Unplug;
        EXPECT_LE(sim->framesExecuted() - framesBefore, firstRan ? 2u : 1u);
    }
    // Faults cleared (an unplugged adapter replugged and reopened), the row's
    // own checks, then the next plain read works: the lock is free, and no
    // held bus disturbs it.
    sim->clearFaults();
    sim->setUnplugged(false);
    b.usb->clearNextSuccess = false;
    b.usb->unplugAfterNextWrite = false;
    b.server.setPecOption(0);
    if (cell.fault == Fault::Unplug) {
        ASSERT_EQ(b.server.OpenPort(), Successful);
    }
    row.after(b, s);
    auto next = std::async(std::launch::async, [&b] {
        std::uint32_t v = 0;
        const Status st = b.server.get_Data(ReadWriteByte, kOperation, kRegulator, v);
        return std::pair{st, v};
    });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the lock stayed held";
    const auto [status, value] = next.get();
    EXPECT_EQ(status, Successful);
    EXPECT_EQ(value, 0x80u);
    EXPECT_FALSE(sim->busHeld());
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(allCells()), cellName);

}  // namespace
}  // namespace Korvane::Ravlon::testing
