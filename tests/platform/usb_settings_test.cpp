// The USB layer's settings from environment variables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/UsbSettings.h"

namespace Korvane::Ravlon::platform {
namespace {

using Environment = std::map<std::string, std::string>;

UsbSettings parse(const Environment& env) {
    return parseUsbSettings([&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(UsbSettings, EmptyEnvironmentGivesTheDefaults) {
    const UsbSettings s = parse({});
    const UsbBackendOptions defaults;
    EXPECT_FALSE(s.simulated);
    EXPECT_EQ(s.options.hidVendorId, defaults.hidVendorId);
    EXPECT_EQ(s.options.hidProductId, defaults.hidProductId);
    EXPECT_EQ(s.options.legacyVendorId, defaults.legacyVendorId);
    EXPECT_EQ(s.options.legacyProductId, defaults.legacyProductId);
    EXPECT_EQ(s.options.hidReadTimeoutMs, defaults.hidReadTimeoutMs);
    EXPECT_TRUE(s.options.enableHid);
    EXPECT_TRUE(s.options.enableLegacy);
    EXPECT_TRUE(s.warnings.empty());
    // The two adapter kinds are told apart by their ids.
    EXPECT_NE(defaults.hidProductId, defaults.legacyProductId);
}

TEST(UsbSettings, IdsAreHexadecimalWithOrWithoutPrefix) {
    const UsbSettings s = parse({{"RAVLON_HID_VID", "0x04d8"},
                                 {"RAVLON_HID_PID", "F00D"},
                                 {"RAVLON_LEGACY_VID", "0XABCD"},
                                 {"RAVLON_LEGACY_PID", "7"}});
    EXPECT_EQ(s.options.hidVendorId, 0x04D8);
    EXPECT_EQ(s.options.hidProductId, 0xF00D);
    EXPECT_EQ(s.options.legacyVendorId, 0xABCD);
    EXPECT_EQ(s.options.legacyProductId, 0x0007);
    EXPECT_TRUE(s.warnings.empty());
}

TEST(UsbSettings, TimeoutsAreMilliseconds) {
    const UsbSettings s = parse({{"RAVLON_READ_TIMEOUT_MS", "250"},
                                 {"RAVLON_LEGACY_READ_TIMEOUT_MS", "20"},
                                 {"RAVLON_LEGACY_WRITE_TIMEOUT_MS", "60000"}});
    EXPECT_EQ(s.options.hidReadTimeoutMs, 250);
    EXPECT_EQ(s.options.legacyReadTimeoutMs, 20);
    EXPECT_EQ(s.options.legacyWriteTimeoutMs, 60000);
}

struct AdapterCase {
    const char* value;
    bool simulated;
    bool hid;
    bool legacy;
};

TEST(UsbSettings, AdapterSelection) {
    const AdapterCase cases[] = {
        {"auto", false, true, true}, {"hid", false, true, false}, {"legacy", false, false, true},
        {"sim", true, false, false}, {"SIM", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const UsbSettings s = parse({{"RAVLON_ADAPTER", c.value}});
        EXPECT_EQ(s.simulated, c.simulated);
        EXPECT_EQ(s.options.enableHid, c.hid);
        EXPECT_EQ(s.options.enableLegacy, c.legacy);
        EXPECT_TRUE(s.warnings.empty());
    }
}

// Each unusable value keeps its default and names itself in one warning.
TEST(UsbSettings, UnusableValuesKeepTheDefaultAndWarn) {
    const std::pair<const char*, const char*> cases[] = {
        {"RAVLON_HID_VID", "zz"},
        {"RAVLON_HID_PID", "0x10000"},
        {"RAVLON_LEGACY_VID", "0x"},
        {"RAVLON_LEGACY_PID", "12 "},
        {"RAVLON_LEGACY_PID", "-1"},
        {"RAVLON_READ_TIMEOUT_MS", "0"},
        {"RAVLON_READ_TIMEOUT_MS", "-1"},
        {"RAVLON_LEGACY_READ_TIMEOUT_MS", "60001"},
        {"RAVLON_LEGACY_WRITE_TIMEOUT_MS", "1s"},
        {"RAVLON_ADAPTER", "usb"},
    };
    const UsbBackendOptions defaults;
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        const UsbSettings s = parse({{name, value}});
        ASSERT_EQ(s.warnings.size(), 1u);
        EXPECT_NE(s.warnings[0].find(name), std::string::npos);
        EXPECT_EQ(s.options.hidVendorId, defaults.hidVendorId);
        EXPECT_EQ(s.options.hidProductId, defaults.hidProductId);
        EXPECT_EQ(s.options.legacyVendorId, defaults.legacyVendorId);
        EXPECT_EQ(s.options.legacyProductId, defaults.legacyProductId);
        EXPECT_EQ(s.options.hidReadTimeoutMs, defaults.hidReadTimeoutMs);
        EXPECT_EQ(s.options.legacyReadTimeoutMs, defaults.legacyReadTimeoutMs);
        EXPECT_EQ(s.options.legacyWriteTimeoutMs, defaults.legacyWriteTimeoutMs);
        EXPECT_FALSE(s.simulated);
        EXPECT_TRUE(s.options.enableHid && s.options.enableLegacy);
    }
}

TEST(UsbSettings, EmptyValuesCountAsUnset) {
    const UsbSettings s = parse({{"RAVLON_HID_VID", ""}, {"RAVLON_ADAPTER", ""}});
    EXPECT_EQ(s.options.hidVendorId, UsbBackendOptions{}.hidVendorId);
    EXPECT_TRUE(s.options.enableHid && s.options.enableLegacy);
    EXPECT_TRUE(s.warnings.empty());
}

}  // namespace
}  // namespace Korvane::Ravlon::platform
