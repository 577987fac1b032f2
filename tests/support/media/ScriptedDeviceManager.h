#pragma once

// A kit device manager whose cameras the test plugs and unplugs. Each plug or unplug calls the
// change callback on a thread of its own, as the system watcher does, and returns once that call
// is over; listing can be made to fail, and so can initialisation. It has no audio devices.

#include "media/rtc_kit/device_manager.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mediatest {

class ScriptedDeviceManager : public cricket::DeviceManagerInterface {
public:
    explicit ScriptedDeviceManager(std::vector<cricket::Device> cameras = {}, bool initSucceeds = true)
        : m_cameras(std::move(cameras)), m_initSucceeds(initSucceeds)
    {
    }

    bool Init() override { return m_initSucceeds; }
    bool GetAudioInputDevices(std::vector<cricket::Device>* devices) override
    {
        devices->clear();
        return true;
    }
    bool GetAudioOutputDevices(std::vector<cricket::Device>* devices) override
    {
        devices->clear();
        return true;
    }
    // Its cameras capture nothing.
    std::unique_ptr<cricket::VideoCapturer> CreateVideoCapturer(const cricket::Device&) override { return nullptr; }
    bool GetVideoCaptureDevices(std::vector<cricket::Device>* devices) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_listingFails)
            return false;
        *devices = m_cameras;
        return true;
    }
    void SetDevicesChangeCallback(std::function<void()> callback) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_callback = std::move(callback);
    }
    bool IsFake() const override { return true; }

    void plug(const std::string& name, const std::string& id)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_cameras.push_back({name, id});
        }
        announce();
    }
    void unplug(const std::string& id)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::erase_if(m_cameras, [&](const cricket::Device& d) { return d.id == id; });
        }
        announce();
    }
    void failListing(bool fails)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_listingFails = fails;
    }

private:
    void announce()
    {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            callback = m_callback;
        }
        if (callback)
            std::thread(callback).join();
    }

    std::mutex m_lock;
    std::vector<cricket::Device> m_cameras;
    std::function<void()> m_callback;
    bool m_initSucceeds;
    bool m_listingFails = false;
};

} // namespace mediatest
