#pragma once

// CVideoClientGlobal: the process-wide part of the video client library, made once on first use
// and kept until the process ends: the counted runtime and WebSocket layer references, the
// capture device manager over the system's cameras (unless replaced, e.g. by a test's cameras), the
// interface table, and the factory of the services' connection attempts (the client core's real
// ones unless replaced, e.g. by a test that makes its peer connection factories gather on loopback
// only). Any thread may use it.

#include "media/media_client/video_client/video_capture_device_manager.h"
#include "media/media_client/video_client/video_client.h"
#include "media/media_client/video_client/video_client_impl_interface.h"

#include <memory>
#include <mutex>

class CVideoClientGlobal {
public:
    // The one instance; none when it could not be made.
    static CVideoClientGlobal* Instance();

    const video_client_interface_s* Interface() const { return &m_interface; }
    CVideoCaptureDeviceManager* Devices() { return m_devices.get(); }
    // A capture device manager over this kit device manager (e.g. a test's cameras, plugged and
    // unplugged at will) in place of the one over the system's cameras. Only while no service of
    // the library exists and nothing else uses the devices: services and listeners hold the manager.
    void UseKitDeviceManager(std::unique_ptr<cricket::DeviceManagerInterface> kit);
    void SetImplFactory(CVideoClientImplFactory factory);
    CVideoClientImplFactory ImplFactory();

    ~CVideoClientGlobal();

private:
    CVideoClientGlobal();

    bool m_runtimeHeld = false;
    video_client_interface_s m_interface{};
    std::unique_ptr<CVideoCaptureDeviceManager> m_devices;
    std::mutex m_factoryLock;
    CVideoClientImplFactory m_factory;
};

// The kit's clocks as the sync hub's hooks answer them: the current NTP time (32.32) of the wall
// clock its sender reports carry, and the microseconds of the steady clock it stamps arrivals and
// sync records with (the hub sets those against the audio's play times in this clock).
uint64_t video_client_kit_ntp_time();
int64_t video_client_kit_time_usec();
