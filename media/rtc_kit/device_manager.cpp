/*
 * Chooses between a device manager backed by the system and a fake one whose lists are fixed: each
 * holds a single device with an empty name and id "0", replacing whatever the caller's vector
 * held.
 */
#include "media/rtc_kit/device_manager.h"

#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/v4l2_device_manager.h"

namespace cricket {
inline namespace kivo_kit {

bool FakeDeviceManager::GetAudioInputDevices(std::vector<Device>* devices)
{
    *devices = {Device{"", "0"}};
    return true;
}

bool FakeDeviceManager::GetAudioOutputDevices(std::vector<Device>* devices)
{
    *devices = {Device{"", "0"}};
    return true;
}

bool FakeDeviceManager::GetVideoCaptureDevices(std::vector<Device>* devices)
{
    *devices = {Device{"", "0"}};
    return true;
}

std::unique_ptr<VideoCapturer> FakeDeviceManager::CreateVideoCapturer(const Device& /*device*/)
{
    return std::make_unique<FakeVideoCapturer>();
}

std::unique_ptr<DeviceManagerInterface> DeviceManagerFactory::Create(int type)
{
    // Type 2 gives the system manager; 0, 1, 3 or a negative value all end at the fake one, so the
    // result is never null.
    if (type == kSystemDevices)
        return std::make_unique<V4l2DeviceManager>();
    return std::make_unique<FakeDeviceManager>();
}

} // namespace kivo_kit
} // namespace cricket
