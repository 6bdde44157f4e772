// Runs the built tool as a child process, for the tests of what a user at a
// bench sees: exit status, standard output and standard error. Every RAVLON_
// variable of the test's environment is dropped first; the test names the
// ones it wants, so the adapter the tool chooses is always the test's choice.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace ravlon_test {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Korvane::Ravlon::testing::withNewlines(text.str());
}

// A folder of this process's own (tests run in parallel), for the tool's
// standard streams and the files a test hands it.
inline const std::string& scratchDir() {
    static const std::string dir = Korvane::Ravlon::testing::makeScratchFolder("ravlon_tool_");
    return dir;
}

// Writes `text` to the file `name` in the scratch folder; its path.
inline std::string writeScratch(const std::string& name, const std::string& text) {
    const std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// `environment` holds NAME=value words; `input` goes to standard input.
inline ToolResult runTool(const std::string& tool, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {},
                          const std::string& input = "") {
    namespace support = Korvane::Ravlon::testing;
    const std::string& dir = scratchDir();
    const std::string in = dir + "/tool_stdin", out = dir + "/tool_stdout",
                      err = dir + "/tool_stderr";
    std::ofstream(in, std::ios::binary) << input;
    // What telemetry learns goes to a cache folder of the test's own, never
    // to the user's, which every run of the suite on the machine would share
    // (Windows' cache folder, LOCALAPPDATA, comes first there).
    const auto cache = [](const std::string& e) {
        return e.rfind("XDG_CACHE_HOME=", 0) == 0 || e.rfind("LOCALAPPDATA=", 0) == 0;
    };
    std::vector<std::string> env;
    for (std::string& e : support::currentEnvironment()) {
        if (e.rfind("RAVLON_", 0) != 0 && !cache(e)) env.push_back(std::move(e));
    }
    env.insert(env.end(), environment.begin(), environment.end());
    if (std::none_of(environment.begin(), environment.end(), cache)) {
        env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
        env.push_back("LOCALAPPDATA=" + dir + "/cache");
    }
    ToolResult r;
    r.status = support::runChild(tool, args, env, {in, out, err});
    r.out = fileText(out);
    r.err = fileText(err);
    return r;
}

}  // namespace ravlon_test
