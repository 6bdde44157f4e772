// The access rules at the edges where a near miss must still be refused: a
// token that differs only in its last character, an Origin that only starts
// like ours, and host names, which are compared as DNS compares them.
#include <gtest/gtest.h>

#include <string>

#include "AccessPolicy.h"

using namespace Korvane::Ravlon::serve;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

TEST(AccessEdges, ATokenOrOriginThatNearlyMatchesIsRefused) {
    const AccessPolicy p(8080, {}, true, kToken);
    std::string lastChanged = kToken;
    lastChanged.back() = 'e';
    struct Case {
        std::string origin;
        std::string authorization;
        int status;  // 0: allowed
    };
    const Case cases[] = {
        {"", std::string("Bearer ") + kToken, 0},
        {"", "Bearer " + lastChanged, 401},
        {"http://127.0.0.1:8080", std::string("Bearer ") + kToken, 0},
        {"http://127.0.0.1:80801", std::string("Bearer ") + kToken, 403},
        {"http://127.0.0.1:8080.evil.example", std::string("Bearer ") + kToken, 403},
        {"http://127.0.0.1:8080/", std::string("Bearer ") + kToken, 403},
        {"http://127.0.0.1", std::string("Bearer ") + kToken, 403},
    };
    for (const Case& c : cases) {
        const auto refusal = p.checkWrite("127.0.0.1:8080", c.origin, c.authorization);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.origin << " / " << c.authorization;
    }
}

TEST(AccessEdges, AllowedHostNamesIgnoreCase) {
    const AccessPolicy p(8080, {"Bench-7.Lab"}, false, kToken);
    for (const char* host : {"bench-7.lab:8080", "BENCH-7.LAB:8080", "Bench-7.Lab:8080"}) {
        EXPECT_FALSE(p.checkHost(host).has_value()) << host;
    }
    EXPECT_TRUE(p.checkHost("bench-7.lab.evil:8080").has_value());
    EXPECT_TRUE(p.checkHost("bench-8.lab:8080").has_value());
}

}  // namespace
