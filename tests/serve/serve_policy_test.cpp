// The access rules and the command line's checks, without a server.
#include <gtest/gtest.h>

#include "AccessPolicy.h"
#include "Errors.h"
#include "ServeOptions.h"

using namespace Korvane::Ravlon;
using namespace Korvane::Ravlon::serve;

namespace {

// Thirty-two characters long; the write cases below cut it to 31 and stretch it to 33, so both a
// prefix and an extension of the token are tried.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Port 8080 and the single extra name bench-7.lab are what the host cases are built around.
// Passing false keeps everything else equal, so a refusal then comes from the write switch alone.
AccessPolicy policy(bool writes = true) {
    return AccessPolicy(8080, {"bench-7.lab"}, writes, kToken);
}

}  // namespace

TEST(AccessPolicy, HostMustBeAnAddressLocalhostOrAnAllowedNameOnOurPort) {
    struct Case {
        const char* host;
        bool allowed;
    };
    // The refused rows differ from an accepted one in the name, the port or the port's absence.
    // "localhost.evil.example:8080" starts with an accepted name, so comparing only a prefix would
    // let it through.
    const Case cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"LOCALHOST:8080", true},
        {"[::1]:8080", true},
        {"192.168.1.20:8080", true},
        {"bench-7.lab:8080", true},
        {"evil.example:8080", false},  // a rebound name
        {"127.0.0.1:8081", false},
        {"127.0.0.1", false},
        {"", false},
        {"localhost.evil.example:8080", false},
        {"[::1]", false},
    };
    const AccessPolicy p = policy();
    for (const Case& c : cases) {
        const auto refusal = p.checkHost(c.host);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.host;
        if (refusal) {
            EXPECT_GE(refusal->status, 400) << c.host;
        }
    }
}

TEST(AccessPolicy, WritesNeedTheTokenAndNoForeignOrigin) {
    const std::string bearer = std::string("Bearer ") + kToken;
    struct Case {
        const char* origin;
        std::string authorization;
        int status;  // 0: allowed
    };
    const Case cases[] = {
        {"", bearer, 0},                       // a script: no Origin
        {"http://127.0.0.1:8080", bearer, 0},  // our own page
        {"http://evil.example", bearer, 403},  // CSRF from another page
        {"null", bearer, 403},
        {"http://127.0.0.1:8080", "", 401},
        {"", "Bearer wrong", 401},
        {"", std::string("Bearer ") + std::string(kToken).substr(0, 31), 401},
        {"", std::string("Bearer ") + kToken + "0", 401},
        {"", std::string("Basic ") + kToken, 401},
        {"", std::string("bearer ") + kToken, 0},    // schemes are case-insensitive
        {"", std::string("BEARER   ") + kToken, 0},  // with any number of spaces
        {"", std::string("Bearer") + kToken, 401},
        {"", std::string("Bearer ") + kToken + " ", 401},
    };
    const AccessPolicy p = policy();
    for (const Case& c : cases) {
        // The host is held at an accepted value, so a refusal can only come from the origin or the
        // authorization.
        const auto refusal = p.checkWrite("127.0.0.1:8080", c.origin, c.authorization);
        // No refusal is mapped to 0, so one comparison covers both the allowed rows and the exact
        // status of the refused ones.
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.origin << " / " << c.authorization;
    }
    // With writes off, even the full token gets 403 rather than 401, and the message must name the
    // option that turns writes on.
    const auto off = policy(false).checkWrite("127.0.0.1:8080", "", bearer);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->status, 403);
    EXPECT_NE(off->message.find("--allow-writes"), std::string::npos);
}

TEST(ServeOptions, NonLoopbackListenNeedsAllowRemote) {
    ServeOptions o;
    for (const char* local : {"127.0.0.1:8080", "127.1.2.3:0", "localhost:9000", "[::1]:8080"}) {
        o.listen = local;
        EXPECT_NO_THROW(planServe(o)) << local;
    }
    for (const char* remote : {"0.0.0.0:8080", "192.168.1.20:8080", "[::]:8080"}) {
        o.listen = remote;
        // The previous pass left this true, so it has to be reset before the refusal is checked.
        o.allowRemote = false;
        EXPECT_THROW(planServe(o), cli::UsageError) << remote;
        o.allowRemote = true;
        EXPECT_NO_THROW(planServe(o)) << remote;
    }
    o.allowRemote = false;
    // Each string breaks the address:port form in its own way: a part missing, a port above 65535,
    // no colon after the bracket, or an IPv6 address without brackets.
    for (const char* bad :
         {"8080", "127.0.0.1", ":8080", "127.0.0.1:70000", "[::1]8080", "::1:8080"}) {
        o.listen = bad;
        EXPECT_THROW(planServe(o), cli::UsageError) << bad;
    }
}

TEST(ServeOptions, DurationsAndTheirBounds) {
    using std::chrono::milliseconds;
    EXPECT_EQ(parseDuration("500ms", "x"), milliseconds(500));
    EXPECT_EQ(parseDuration("1s", "x"), milliseconds(1000));
    // A number without a unit counts as seconds and may have a fraction: 2.5 gives 2500 ms.
    EXPECT_EQ(parseDuration("2.5", "x"), milliseconds(2500));
    EXPECT_EQ(parseDuration("5m", "x"), milliseconds(300000));
    EXPECT_EQ(parseDuration("1h", "x"), milliseconds(3600000));
    // "nan" is text that the C library's number parsing accepts, so it has to be refused
    // separately.
    for (const char* bad : {"", "s", "-1s", "fast", "1d", "nan"}) {
        EXPECT_THROW(parseDuration(bad, "x"), cli::UsageError) << bad;
    }
    ServeOptions o;
    o.interval = "1s";
    o.window = "5m";
    // The history length is window divided by interval: 300 s / 1 s = 300 snapshots.
    EXPECT_EQ(planServe(o).historyLength, 300u);
    o.interval = "100ms";
    o.window = "24h";
    // 24 h at 100 ms would be 864000 snapshots; the plan holds it at 3600.
    EXPECT_EQ(planServe(o).historyLength, 3600u) << "the window never grows past its cap";
    // The 24h window was accepted just above, so it is the interval that is refused here, once as
    // too short and once as too long.
    for (const char* interval : {"50ms", "2h"}) {
        o.interval = interval;
        o.window = "24h";
        EXPECT_THROW(planServe(o), cli::UsageError) << interval;
    }
    // Back to an accepted interval, so that the token file is the only thing left to refuse.
    o.interval = "1s";
    o.tokenFile = "/some/file";
    EXPECT_THROW(planServe(o), cli::UsageError) << "a token file without writes";
}
