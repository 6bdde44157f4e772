// The start of most tests of the operations: a server object over a fake
// adapter layer, opened on the HID adapter, with the open's calls cleared so
// that a test sees only its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ravlon/Ravlon.h"
#include "support/FakeUsbIo.h"

namespace Korvane::Ravlon::testing {

struct OpenedServer : ::testing::Test {
    std::shared_ptr<FakeUsbIo> usb = std::make_shared<FakeUsbIo>();
    Ravlon server{usb};

    void SetUp() override {
        ASSERT_EQ(server.OpenPort(), Successful);
        usb->clearCalls();
    }
};

}  // namespace Korvane::Ravlon::testing
