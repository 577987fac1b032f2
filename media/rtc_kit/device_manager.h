#pragma once

// The kit's device managers: what capture and audio devices there are. The fake one has one
// unnamed audio input, one unnamed audio output and one unnamed camera, whose capturer draws the test pattern; the V4L2 one lists the
// system's cameras (see v4l2_device_manager.h). DeviceManagerFactory::Create makes the V4L2
// manager for type 2 and the fake one for any other type. Listing is safe from any thread; the
// change callback comes on the manager's watcher thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/rtc_kit/video_capturer.h"

namespace cricket {
inline namespace kivo_kit {

struct Device {
    std::string name;
    std::string id;
};

class DeviceManagerInterface {
public:
    virtual ~DeviceManagerInterface() = default;
    virtual bool Init() { return true; }
    virtual void Terminate() { }
    virtual bool GetAudioInputDevices(std::vector<Device>* devices) = 0;
    virtual bool GetAudioOutputDevices(std::vector<Device>* devices) = 0;
    virtual bool GetVideoCaptureDevices(std::vector<Device>* devices) = 0;
    // A capturer for the camera of that id (not started); none when there is no such camera.
    virtual std::unique_ptr<VideoCapturer> CreateVideoCapturer(const Device& device) = 0;
    // Called when the set of devices may have changed; none by default.
    virtual void SetDevicesChangeCallback(std::function<void()> /*callback*/) { }
    virtual bool IsFake() const = 0;
};

class FakeDeviceManager : public DeviceManagerInterface {
public:
    bool GetAudioInputDevices(std::vector<Device>* devices) override;
    bool GetAudioOutputDevices(std::vector<Device>* devices) override;
    bool GetVideoCaptureDevices(std::vector<Device>* devices) override;
    // The fake camera (its pattern), whatever the device.
    std::unique_ptr<VideoCapturer> CreateVideoCapturer(const Device& device) override;
    bool IsFake() const override { return true; }
};

class DeviceManagerFactory {
public:
    static constexpr int kSystemDevices = 2;
    static std::unique_ptr<DeviceManagerInterface> Create(int type);
};

} // namespace kivo_kit
} // namespace cricket
