#pragma once

// The system's cameras through V4L2: every /dev/video* node whose capabilities include video
// capture, named by its card, identified by its /dev/v4l/by-id link when there is one, else by
// its bus info. An inotify watch on the device folder calls the change callback, on the watcher
// thread, when a video node comes or goes. A camera's capturer is made on its node. Terminate (or destruction) stops the watcher. The
// device folder can be given for tests.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/rtc_kit/device_manager.h"

namespace cricket {
inline namespace kivo_kit {

class V4l2DeviceManager : public DeviceManagerInterface {
public:
    explicit V4l2DeviceManager(std::string device_folder = "/dev");
    ~V4l2DeviceManager() override;

    bool Init() override;
    void Terminate() override;
    bool GetAudioInputDevices(std::vector<Device>* devices) override;
    bool GetAudioOutputDevices(std::vector<Device>* devices) override;
    bool GetVideoCaptureDevices(std::vector<Device>* devices) override;
    // A capturer on the node of the camera with that id (v4l2_video_capturer.h).
    std::unique_ptr<VideoCapturer> CreateVideoCapturer(const Device& device) override;
    void SetDevicesChangeCallback(std::function<void()> callback) override;
    bool IsFake() const override { return false; }

private:
    // The cameras with their device nodes.
    bool listCameras(std::vector<std::pair<Device, std::string>>* cameras);
    void watch();

    const std::string m_folder;
    std::mutex m_lock;
    std::function<void()> m_callback;
    int m_inotify = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_watcher;
};

} // namespace kivo_kit
} // namespace cricket
