// The tool on a bench with several adapters: `adapters` lists them as
// --adapter names them, --adapter hid:SERIAL / legacy:SERIAL / PATH / sim:NAME
// opens exactly that one, a serial number that matches nothing names the
// serial numbers present, and an adapter another process holds is reported
// as busy with the holder. The real adapters are simulated ones behind the
// tool's host; the holder is this test program started again.
#include <gtest/gtest.h>

#include "support/AdapterHolder.h"

#ifdef RAVLON_CLI_CORE

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Context.h"
#include "Host.h"
#include "ravlon/Adapters.h"
#include "support/Environment.h"
#include "support/PrivateLockFolder.h"
#include "support/SimulatedRack.h"

namespace Korvane::Ravlon {
namespace {

using testing::SimulatedRack;

// A host whose real adapters are the rack's.
class RackHost final : public cli::Host {
public:
    explicit RackHost(std::shared_ptr<SimulatedRack> rack) : rack_(std::move(rack)) {}
    std::unique_ptr<std::istream> openFile(const std::string&) override { return nullptr; }
    std::istream& input() override { return input_; }
    bool interactive() override { return false; }
    // The same rack comes back whatever options are passed, so several runs on one host meet the
    // same simulated adapters, and their frame counts carry on from one run to the next.
    std::shared_ptr<UsbIo> hardware(const UsbBackendOptions&) override { return rack_; }
    bool pause(double) override { return false; }

private:
    std::shared_ptr<SimulatedRack> rack_;
    // Holds no text, so a command that reads its input meets the end at once.
    std::istringstream input_;
};

struct ToolOutput {
    int status;
    std::string out;
    std::string err;
};

// Runs a command line inside this process and captures its output by swapping the buffers of
// std::cout and std::cerr. Those streams are global to the process, so two calls must not overlap.
ToolOutput runTool(cli::Host& host, const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    // rdbuf(new) returns the buffer in use until now. It has to be put back before out and err go
    // out of scope, or std::cout and std::cerr would be left writing to destroyed buffers.
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    int status = -1;
    {
        // The inner block ends the context's life before the streams are restored, so that
        // whatever its destructor writes is still captured and its work is over when the caller
        // looks at the adapters.
        cli::Context ctx(host);
        status = cli::runCommandLine(ctx, args, "");
    }
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

class ToolAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        // RAVLON_ADAPTER chooses an adapter just as --adapter does, so a value in the shell that
        // starts the tests must not decide what they see.
        testing::setEnvironment("RAVLON_ADAPTER", nullptr);
        rack = std::make_shared<SimulatedRack>();
        // The order of adding matters: the table is expected in this order, and plain "hid" is
        // expected to open the first, SER-A.
        a = rack->add("a", "SER-A");
        b = rack->add("b", "SER-B");
        c = rack->add("c", "SER-C", AdapterPresence::Legacy);
    }

    std::shared_ptr<SimulatedRack> rack;
    // The rack's own adapters, kept so that a test can read from framesExecuted() which of them
    // the tool talked to.
    std::shared_ptr<SimulatedAdapter> a, b, c;
};

TEST_F(ToolAdapters, ListsEveryAdapterAsAdapterNamesIt) {
    RackHost host(rack);
    const ToolOutput table = runTool(host, {"adapters"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "ADAPTER       KIND    VID:PID    IFACE  PATH          PRODUCT\n"
              "hid:SER-A     hid     0000:0000  -      a/sim-hid     Ravlon a\n"
              "hid:SER-B     hid     0000:0000  -      b/sim-hid     Ravlon b\n"
              "legacy:SER-C  legacy  0000:0000  -      c/sim-legacy  Ravlon c\n");
    // Listing must not exchange a frame with any adapter, as a bench may have one in use.
    EXPECT_EQ(a->framesExecuted() + b->framesExecuted() + c->framesExecuted(), 0u);

    const ToolOutput json = runTool(host, {"--json", "adapters"});
    ASSERT_EQ(json.status, 0) << json.err;
    // One whole object is matched, so a renamed, missing or reordered field fails here. The table
    // joins manufacturer and product in one column and shows a null interface as "-".
    EXPECT_NE(json.out.find(R"({"kind":"hid","serial":"SER-B","vendor_id":0,"product_id":0,)"
                            R"("path":"b/sim-hid","manufacturer":"Ravlon","product":"b",)"
                            R"("interface":null,"adapter":"hid:SER-B"})"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_EQ(json.out.back(), '\n');

    // The rack has no such adapter: the name after "sim:" makes a simulated one, listed with that
    // name as its serial number.
    const ToolOutput sim = runTool(host, {"--adapter", "sim:bench-1", "--json", "adapters"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    EXPECT_NE(sim.out.find(R"("serial":"bench-1")"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find(R"("adapter":"sim:bench-1")"), std::string::npos) << sim.out;
}

TEST_F(ToolAdapters, EachFormOfAdapterOpensThatOneOnly) {
    RackHost host(rack);
    // The adapter text, and which of a, b, c answers.
    const std::pair<const char*, int> cases[] = {
        {"hid:SER-B", 1}, {"legacy:SER-C", 2}, {"b/sim-hid", 1}, {"c/sim-legacy", 2}, {"hid", 0},
    };
    for (const auto& [adapter, which] : cases) {
        SCOPED_TRACE(adapter);
        const std::shared_ptr<SimulatedAdapter> sims[] = {a, b, c};
        std::uint64_t before[3];
        // The cases share one rack and counts only grow, so each case compares with its own start.
        // By the third case, "b/sim-hid", adapter b has already executed frames for "hid:SER-B".
        for (int i = 0; i < 3; ++i) before[i] = sims[i]->framesExecuted();
        // All three adapters answer 0x33 here, so the output alone can't tell which one was
        // opened; the frame counts do.
        const ToolOutput r =
            runTool(host, {"--adapter", adapter, "get", "0x58", "PMBUS_REVISION", "--raw"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "0x33\n");
        for (int i = 0; i < 3; ++i) {
            // Checks both ways: the chosen adapter must have executed new frames, and the other
            // two none.
            EXPECT_EQ(sims[i]->framesExecuted() > before[i], i == which) << "adapter " << i;
        }
    }
}

TEST_F(ToolAdapters, ASerialNumberThatMatchesNothingNamesThoseThatArePresent) {
    RackHost host(rack);
    const ToolOutput r = runTool(host, {"--adapter", "hid:SER-X", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ravlon: no adapter matches hid:SER-X; serial numbers present: SER-A (hid), "
              "SER-B (hid), SER-C (legacy)\n");
    // A legacy serial number names a legacy adapter only.
    const ToolOutput kind = runTool(host, {"--adapter", "legacy:SER-A", "info"});
    EXPECT_EQ(kind.status, 1);
    EXPECT_NE(kind.err.find("no adapter matches legacy:SER-A"), std::string::npos) << kind.err;
}

TEST_F(ToolAdapters, AnAdapterTextOfNoKnownFormIsAUsageError) {
    RackHost host(rack);
    // "hdi" is a misspelt kind; "hid:" and "sim:" have nothing after the colon. Each gives status
    // 2, for usage, where a well-formed text that matches no adapter gives 1.
    for (const char* text : {"hdi", "hid:", "sim:"}) {
        const ToolOutput r = runTool(host, {"--adapter", text, "info"});
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_NE(r.err.find("expected hid, legacy, sim, auto, hid:SERIAL, legacy:SERIAL, sim:NAME "
                             "or a device path"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(ToolAdapters, AnAdapterAnotherProcessHoldsIsReportedBusyWithItsHolder) {
    // The holder, another process, inherits this lock folder.
    const testing::PrivateLockFolder locks;
    auto shared = std::make_shared<SimulatedRack>(true);
    shared->add("a", "SER-A");

    testing::AdapterHolder holder("SER-A", testing::HoldKind::Exclusive, "ravlon serve");
    // Without the lock in place the tool would find the adapter free, and the checks below would
    // say nothing about a busy one.
    ASSERT_TRUE(holder.held());
    RackHost host(shared);
    const ToolOutput r = runTool(host, {"--adapter", "hid:SER-A", "get", "0x58", "PMBUS_REVISION"});
    // The process id is taken while the holder still runs, since the expected message names it;
    // the release waits until the tool has finished.
    const std::int64_t holderPid = holder.pid();
    holder.release();

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ravlon: adapter busy: held by process " + std::to_string(holderPid) +
                         " (ravlon serve)\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace Korvane::Ravlon

#endif

// The holder of the busy adapter: this test program started again.
int Korvane::Ravlon::testing::playRole(const std::string& role,
                                       const std::vector<std::string>& words) {
    // Returns the holder's own result as the status, and 2 for a role this program doesn't know.
    return role == kHoldAdapterRole ? holdAdapter(words) : 2;
}
