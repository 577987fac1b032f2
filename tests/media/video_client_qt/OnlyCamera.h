#pragma once

// For the tests of the test cameras: the capturer of the one camera a device manager lists. The
// test fails, and the answer is null, when the manager lists another number of cameras or makes a
// capturer for a camera it does not list.

#include "media/rtc_kit/device_manager.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::test {

inline std::unique_ptr<cricket::VideoCapturer> onlyCamera(cricket::DeviceManagerInterface& devices)
{
    std::vector<cricket::Device> cameras;
    EXPECT_TRUE(devices.GetVideoCaptureDevices(&cameras));
    EXPECT_EQ(cameras.size(), 1u);
    EXPECT_EQ(devices.CreateVideoCapturer({"Other", "other"}), nullptr);
    return cameras.size() == 1 ? devices.CreateVideoCapturer(cameras.front()) : nullptr;
}

} // namespace kivo::test
