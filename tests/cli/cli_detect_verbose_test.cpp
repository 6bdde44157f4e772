// `detect -v`: the grid's command identifies each device, as `scan` lists it.
#include <gtest/gtest.h>

#include "cli/CliRun.h"

namespace {

using namespace cli_run;

TEST(CliDetectVerbose, ListsWhatScanListsInTextAndJson) {
    // The empty form is plain text output, the other JSON.
    const std::vector<std::vector<std::string>> forms = {{}, {"--json"}};
    for (const auto& form : forms) {
        std::vector<std::string> scan = {"--adapter", "sim", "--quiet"};
        scan.insert(scan.end(), form.begin(), form.end());
        // Copied before "scan" is appended, so both commands share the same global options.
        std::vector<std::string> detect = scan;
        scan.push_back("scan");
        for (const char* word : {"detect", "-v"}) detect.push_back(word);
        const Result listed = ravlon(scan);
        const Result verbose = ravlon(detect);
        ASSERT_EQ(verbose.status, 0) << verbose.err;
        // Equality alone would also hold for two empty outputs, so a known device name must appear
        // first.
        EXPECT_NE(verbose.out.find("KV-4L48 quad-rail"), std::string::npos) << verbose.out;
        EXPECT_EQ(verbose.out, listed.out);
        // Relies on "-v" having been pushed last: only that word is swapped for the long option.
        detect.back() = "--verbose";
        EXPECT_EQ(ravlon(detect).out, listed.out);
    }
    const Result grid = ravlon({"--adapter", "sim", "--quiet", "detect"});
    // The row starts at 0x50, so eight empty cells put 58 in the ninth, 0x50 + 8.
    EXPECT_NE(grid.out.find("50: -- -- -- -- -- -- -- -- 58 -- 5a -- 5c"), std::string::npos)
        << grid.out;
    EXPECT_EQ(grid.out.find("KV-4L48"), std::string::npos);
}

TEST(CliDetectVerbose, HelpNamesTheAlias) {
    const Result detect = ravlon({"detect", "--help"});
    EXPECT_NE(detect.out.find("-v,--verbose"), std::string::npos) << detect.out;
    EXPECT_NE(ravlon({"scan", "--help"}).out.find("ravlon detect -v"), std::string::npos);
}

}  // namespace
