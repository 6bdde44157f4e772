// Pieces of the tool reached directly: JSON strings, frame trace, telemetry, hosts.
#include <gtest/gtest.h>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

TEST(CliPieces, JsonStringsAreEscapedAndStayValid) {
    using Korvane::Ravlon::cli::jsonString;
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
    EXPECT_EQ(jsonString("a\nb\tc\r\b\f"), "\"a\\nb\\tc\\r\\b\\f\"");
    EXPECT_EQ(jsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
    EXPECT_EQ(jsonString("\xc3\xa9"), "\"\\u00c3\\u00a9\"");
    EXPECT_EQ(jsonString(std::string("nul\0byte", 8)), "\"nul\\u0000byte\"");

    std::ostringstream out;
    Korvane::Ravlon::cli::JsonWriter json(out);
    json.beginObject().key("a").beginArray().value(1).value(-2.5).beginObject();
    json.key("b").null().field("c", std::optional<int>()).endObject().endArray();
    json.field("d", true).key("e").beginArray().endArray().endObject().endDocument();
    EXPECT_EQ(out.str(), "{\"a\":[1,-2.5,{\"b\":null,\"c\":null}],\"d\":true,\"e\":[]}\n");
}

// With a real adapter the trace shows the frames; here the simulator stands in
// for the hardware behind the tracing layer.
TEST(CliPieces, FrameTraceOfRealAdaptersShowsRequestsAndAnswers) {
    auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
    std::ostringstream trace;
    Ravlon server(std::make_shared<Korvane::Ravlon::cli::FrameTraceUsbIo>(sim, trace));
    ASSERT_EQ(server.OpenPort(), Successful);
    std::uint32_t value = 0;
    ASSERT_EQ(server.get_Data(ReadWriteByte, 0x98, 0xB0, value), Successful);
    EXPECT_EQ(value, 0x33u);
    // Request: 4 pairs (header with its sequence bits), answer: success bit
    // and the byte read in the last pair's data slot.
    const std::regex request("> [0-9a-f]4 08 b0 00 98 08 b1 11 00 00\n");
    const std::regex answer("< [0-9a-f]1 08 b0 00 98 08 b1 11 33 00\n");
    EXPECT_TRUE(std::regex_search(trace.str(), request)) << trace.str();
    EXPECT_TRUE(std::regex_search(trace.str(), answer)) << trace.str();
}

// The write of frame `failWrite` (counted from arming) is cut short, so that
// frame never reaches the bus.
class FailingWriteUsbIo : public Korvane::Ravlon::cli::ForwardingUsbIo {
public:
    using ForwardingUsbIo::ForwardingUsbIo;
    void failWrite(int n) { remaining_ = n; }

    std::int32_t WriteUsbFile(std::intptr_t h, const std::uint8_t* b, std::uint32_t n,
                              std::uint32_t* written, std::intptr_t o) override {
        if (remaining_ > 0 && --remaining_ == 0) {
            *written = 0;
            return 0;
        }
        return ForwardingUsbIo::WriteUsbFile(h, b, n, written, o);
    }

private:
    int remaining_ = 0;
};

// Whichever frame of a bundled refresh is lost, PAGE writes in it may not
// have arrived: the restore still puts every device's PAGE back.
TEST(CliPieces, TelemetryPutsPagesBackAfterAFailedBundledRefresh) {
    // Each refresh starts on the page the last one ended on: one or two
    // refreshes before the failing one cover both directions of its PAGE write.
    for (int lost = 1; lost <= 4; ++lost)
        for (int before = 0; before <= 1; ++before) {
            SCOPED_TRACE("frame " + std::to_string(lost) + " after " + std::to_string(before));
            auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
            auto usb = std::make_shared<FailingWriteUsbIo>(sim);
            Ravlon server(usb);
            ASSERT_EQ(server.OpenPort(), Successful);
            const std::uint8_t original = sim->pmbusDevice(0xB0)->page();
            Korvane::Ravlon::cli::Telemetry telemetry(server, {0xB0, 0xB4}, std::nullopt);
            std::vector<std::string> errors;
            ASSERT_EQ(telemetry.discover(errors).size(), 4u);
            for (int i = 0; i < before; ++i) EXPECT_NO_THROW(telemetry.refresh());
            usb->failWrite(lost);
            EXPECT_THROW(telemetry.refresh(), Korvane::Ravlon::cli::BusError);
            EXPECT_TRUE(telemetry.restorePages(errors));
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(sim->pmbusDevice(0xB0)->page(), original);
            EXPECT_EQ(sim->pmbusDevice(0xB4)->page(), original);
        }
}

// A host of the test's own: files from a map, standard input from a text,
// no real adapter, and pauses that are counted and end the watch after two.
class ScriptedHost : public Korvane::Ravlon::cli::Host {
public:
    std::map<std::string, std::string> files;
    std::istringstream stdinText;
    std::vector<double> pauses;

    std::unique_ptr<std::istream> openFile(const std::string& path) override {
        const auto f = files.find(path);
        if (f == files.end()) return nullptr;
        return std::make_unique<std::istringstream>(f->second);
    }
    std::istream& input() override { return stdinText; }
    bool interactive() override { return false; }
    std::shared_ptr<UsbIo> hardware(const UsbBackendOptions&) override {
        return std::make_shared<SimulatedAdapter>(AdapterPresence::None);
    }
    bool pause(double seconds) override {
        pauses.push_back(seconds);
        return pauses.size() < 2;
    }
};

extern "C" void testSignalHandler(int) {}

// Files, standard input, real adapters and the waits of --watch come from the
// Context's host, so a program that runs command lines of its own reaches
// nothing outside it; a watch gives back the signal handlers it found.
TEST(CliPieces, CommandLinesTakeFilesInputAdaptersAndPausesFromTheHost) {
    using namespace Korvane::Ravlon::cli;
    ScriptedHost host;
    host.files["t.board"] = "device 0xB0\n  linear11 0x8D 45.5 ro\n";
    host.files["s.rv"] = "get 0x58 READ_TEMPERATURE_1\n";
    host.stdinText.str("get 0x58 READ_TEMPERATURE_1 --raw\n");
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    const auto previous = std::signal(SIGINT, testSignalHandler);
    int script = -1, input = -1, watch = -1, missing = -1, real = -1;
    {
        Context ctx(host);
        script = runCommandLine(ctx, {"--board", "t.board", "run", "s.rv"}, "");
    }
    {
        Context ctx(host);
        input = runCommandLine(ctx, {"--board", "t.board", "run", "-"}, "");
    }
    {
        Context ctx(host);
        watch = runCommandLine(ctx,
                               {"--board", "t.board", "telemetry", "0x58", "--watch", "5",
                                "--count", "10", "--format", "csv"},
                               "");
    }
    {
        Context ctx(host);
        missing = runCommandLine(ctx, {"--board", "/etc/t.board", "detect"}, "");
    }
    {
        Context ctx(host);
        real = runCommandLine(ctx, {"--adapter", "hid", "detect"}, "");
    }
    const auto restored = std::signal(SIGINT, previous);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);

    EXPECT_EQ(script, 0);
    EXPECT_EQ(input, 0);
    EXPECT_EQ(watch, 0);
    // Two pauses of the 5 s asked for, taken at once; the second ended the watch.
    EXPECT_EQ(host.pauses, (std::vector<double>{5.0, 5.0}));
    const std::regex csvRow("\\S+Z,0x58,0,,,,,,,,45.5,,,,,,,,,,,\n");
    EXPECT_EQ(
        std::regex_replace(out.str().substr(out.str().find("0xe2d8\n") + 7), csvRow, "row\n"),
        std::string(
            "time,address,page,vout_mode,VIN(V),IIN(A),VCAP(V),VOUT(V),VOUT_WORD,IOUT(A),TEMP1(C),"
            "TEMP2(C),TEMP3(C),FAN1(RPM),FAN2(RPM),FAN3(RPM),FAN4(RPM),DUTY(%),FREQ(kHz),POUT(W),"
            "PIN(W),"
            "status\nrow\nrow\n"));
    EXPECT_EQ(out.str().substr(0, 15), "45.50 C\n0xe2d8\n");
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(real, 1);
    const std::string notice = std::string("ravlon: ") + kSimulatorNotice + "\n";
    EXPECT_EQ(err.str(), notice + notice + notice +
                             "ravlon: board file /etc/t.board: cannot read /etc/t.board\n"
                             "ravlon: no HID adapter found (HID 0x1209:0x0001)\n");
    EXPECT_EQ(restored, testSignalHandler) << "the watch put back the handler it found";
}

}  // namespace
