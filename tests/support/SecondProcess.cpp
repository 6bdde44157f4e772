#include "support/SecondProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace Korvane::Ravlon::testing {

namespace {

constexpr const char* kRoleWord = "--second-process-role";

std::string& thisProgram() {
    static std::string path;
    return path;
}

void rememberThisProgram(const char* argv0) {
#ifdef _WIN32
    (void)argv0;
    std::string path(MAX_PATH, '\0');
    path.resize(GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size())));
    thisProgram() = path;
#else
    thisProgram() = std::filesystem::absolute(argv0).string();
#endif
}

}  // namespace

std::unique_ptr<Child> startRole(const std::string& role, const std::vector<std::string>& words) {
    std::vector<std::string> args{kRoleWord, role};
    args.insert(args.end(), words.begin(), words.end());
    return std::make_unique<Child>(thisProgram(), args, currentEnvironment());
}

int runRole(const std::string& role, const std::vector<std::string>& words) {
    return startRole(role, words)->wait();
}

void raiseMark(const std::string& path) {
    std::ofstream(path + ".part").close();
    std::filesystem::rename(path + ".part", path);
}

bool awaitMark(const std::string& path, std::chrono::milliseconds timeout, Child* child) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end || (child != nullptr && !child->running())) {
            return std::filesystem::exists(path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace Korvane::Ravlon::testing

int main(int argc, char** argv) {
    namespace t = Korvane::Ravlon::testing;
    t::rememberThisProgram(argv[0]);
    if (argc >= 3 && std::string(argv[1]) == t::kRoleWord) {
        return t::playRole(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
