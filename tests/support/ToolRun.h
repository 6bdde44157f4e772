// Runs the built tool through the shell, for the tests of what a user at a
// bench sees: exit status, standard output and standard error. Every RAVLON_
// variable of the test's environment is dropped first; the test names the
// ones it wants, so the adapter the tool chooses is always the test's choice.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ravlon_test {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string quoted(const std::string& word) {
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `environment` holds NAME=value words; `input` goes to standard input.
inline ToolResult runTool(const std::string& tool, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {}, const std::string& input = "") {
    // A folder of this process's own: tests run in parallel.
    static const std::string dir = [] {
        std::string pattern = ::testing::TempDir() + "ravlon_tool_XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    const std::string in = dir + "/tool_stdin", out = dir + "/tool_stdout", err = dir + "/tool_stderr";
    std::ofstream(in, std::ios::binary) << input;
    std::string line = "unset $(env | sed -n 's/^\\(RAVLON_[A-Za-z0-9_]*\\)=.*/\\1/p'); env";
    for (const std::string& e : environment) line += " " + quoted(e);
    line += " " + quoted(tool);
    for (const std::string& a : args) line += " " + quoted(a);
    line += " <" + quoted(in) + " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(line.c_str());
    ToolResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = fileText(out);
    r.err = fileText(err);
    return r;
}

}  // namespace ravlon_test
