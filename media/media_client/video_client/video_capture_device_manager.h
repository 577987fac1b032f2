#pragma once

// The capture device manager: one per process, over the kit's device manager for the system's
// cameras. It lists the cameras with their flags (built-in, front, back, and exactly one
// default), keeps the selected camera (explicit, else the default), tells the application's
// listener which cameras came and went since the attached service took its snapshot, and hands
// the kit device manager and the effective id to capturer creation.
//
// Threads: the application's threads (list, current device, select, listener), the services'
// workers (attach, detach, changes) and the kit's watcher thread (device change) use it at once;
// one recursive lock guards the snapshot, the ids, the listener and the attached service. The
// listener is called on the worker with that lock held and may call back in; the attached
// service's change notice is given with the lock held and must not wait. A device handle given to
// the listener is valid only during the call. Failures answer status codes; device names and ids
// are logged only when selected.

#include "media/rtc_kit/device_manager.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

enum {
    VIDEO_CAPTURE_DEVICE_DEFAULT = 1 << 0,
    VIDEO_CAPTURE_DEVICE_BUILT_IN = 1 << 1,
    VIDEO_CAPTURE_DEVICE_FRONT = 1 << 2,
    VIDEO_CAPTURE_DEVICE_BACK = 1 << 3,
};

enum {
    VIDEO_CAPTURE_DEVICE_UNAVAILABLE = 1,
    VIDEO_CAPTURE_DEVICE_AVAILABLE = 2,
};

// A capture device handle; its operations are called with the handle itself.
struct video_capture_device_s {
    void (*release)(video_capture_device_s* device);
    uint32_t (*flags)(const video_capture_device_s* device);
    const char* (*id)(const video_capture_device_s* device);
    const char* (*name)(const video_capture_device_s* device);
    char* id_text;
    uint32_t flags_value;
    char* name_text;
};

struct video_capture_device_list_s {
    video_capture_device_s** devices;
    int32_t count;
    void (*release)(video_capture_device_list_s* list);
};

using video_capture_device_listener = void (*)(int32_t event, video_capture_device_s* device, void* user_data);

// "device_unavailable", "device_available"; "unknown" otherwise.
const char* video_capture_device_event_name(int32_t event);

// What the manager tells the service it is attached to.
class CVideoCaptureDeviceClient {
public:
    virtual ~CVideoCaptureDeviceClient() = default;
    // The cameras may have changed: queue a "CaptureDeviceChanged" without waiting.
    virtual void CaptureDevicesChanged() = 0;
};

class CVideoCaptureDeviceManager {
public:
    // Takes the kit device manager (none when it could not be made) and initialises it.
    explicit CVideoCaptureDeviceManager(std::unique_ptr<cricket::DeviceManagerInterface> kitManager);
    ~CVideoCaptureDeviceManager();
    CVideoCaptureDeviceManager(const CVideoCaptureDeviceManager&) = delete;
    CVideoCaptureDeviceManager& operator=(const CVideoCaptureDeviceManager&) = delete;

    // Statuses: 0; 3 out of memory; 10 out or a list missing; 56 the devices cannot be listed; 57
    // the current device is not connected.
    int SetListener(video_capture_device_listener listener, void* userData);
    int GetDeviceList(video_capture_device_list_s** out);
    // With no out, 0 when the current device is connected.
    int GetCurrentDevice(video_capture_device_s** out);
    // None returns to the default device.
    int SetCaptureDevice(const char* deviceId);

    // At each start: a fresh snapshot (empty when listing fails), and change notices to `client`.
    void Attach(CVideoCaptureDeviceClient* client);
    // At failure and destroy: the snapshot goes, and no further notice reaches the client.
    void Detach(CVideoCaptureDeviceClient* client);
    // On the worker: tells the listener what came and went since the snapshot, then keeps the new
    // list as the snapshot.
    int DeviceChange();
    bool IsBackCamera();
    std::string EffectiveDeviceId();
    cricket::DeviceManagerInterface* KitDeviceManager() { return m_kit.get(); }

private:
    int list(video_capture_device_list_s** out);
    std::string defaultDeviceId();
    void onDevicesChanged();

    std::recursive_mutex m_lock;
    video_capture_device_listener m_listener = nullptr;
    void* m_listenerData = nullptr;
    std::string m_explicitId;
    std::string m_effectiveId;
    std::unique_ptr<cricket::DeviceManagerInterface> m_kit;
    video_capture_device_list_s* m_snapshot = nullptr;
    CVideoCaptureDeviceClient* m_client = nullptr;
};
