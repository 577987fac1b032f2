/*
 * Backs the plain interface table with one process-wide object, built on first use, and lends the
 * kit's clocks to the media sync hub. Session operations in the table go straight to the
 * video_service functions, while creation and the camera operations first fetch the global object
 * and answer 55 when there is none. Creation hands each service a copy of the current attempt
 * factory and a pointer to the shared device manager. Tear-down runs against the order of
 * construction: devices, WebSocket layer, runtime.
 */
#include "media/media_client/video_client/video_client_global.h"

#include "media/media_client/video_client/video_client_impl.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/async_websocket.h"
#include "media/media_client/video_client/video_log.h"
#include "media/media_client/video_client/video_service.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/video_receive_stream.h"

#include <chrono>

namespace {

int hookNtpTime(media_sync_hub_s*, uint64_t* ntp)
{
    if (ntp)
        *ntp = video_client_kit_ntp_time();
    return 0;
}

int64_t hookClientTime(media_sync_hub_s*)
{
    return video_client_kit_time_usec();
}

int create(video_client_s** out, const video_client_params_s* params, video_client_observer_s* observer,
           video_client_renderer_s* renderer, video_client_log_callback log, void* logUserData)
{
    CVideoClientGlobal* global = CVideoClientGlobal::Instance();
    if (!global)
        return 55;
    // The factory is copied under its lock, so a later SetImplFactory affects only services
    // created after it. The device manager stays owned by the global object.
    CVideoServiceDeps deps;
    deps.implFactory = global->ImplFactory();
    deps.devices = global->Devices();
    return video_service_create(out, params, observer, renderer, log, logUserData, deps);
}

int setListener(video_capture_device_listener listener, void* userData)
{
    CVideoClientGlobal* global = CVideoClientGlobal::Instance();
    return global ? global->Devices()->SetListener(listener, userData) : 55;
}

int getList(video_capture_device_list_s** out)
{
    // Tested before Instance(), so a call without an out does not build the global object.
    if (!out)
        return 10;
    CVideoClientGlobal* global = CVideoClientGlobal::Instance();
    return global ? global->Devices()->GetDeviceList(out) : 55;
}

int getCurrent(video_capture_device_s** out)
{
    // Unlike getList, a null out is let through: it asks only whether the current device is
    // connected.
    CVideoClientGlobal* global = CVideoClientGlobal::Instance();
    return global ? global->Devices()->GetCurrentDevice(out) : 55;
}

int setDevice(video_client_s* service, const char* deviceId)
{
    CVideoClientGlobal* global = CVideoClientGlobal::Instance();
    if (!global)
        return 55;
    // The selection is shared by the process, so the manager takes it first. An id it refuses
    // never reaches the service.
    if (const int status = global->Devices()->SetCaptureDevice(deviceId); status != 0) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to set capture device";
        return status;
    }
    return video_service_set_capture_device(service, deviceId);
}

} // namespace

CVideoClientGlobal::CVideoClientGlobal()
{
    // A runtime that fails to start is logged and construction goes on; the flag keeps the
    // destructor from giving back a reference that was not taken.
    if (const int status = qsys_apr_initialize(); status != 0)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "CVideoClientGlobal apr_pool_initialize failed; err=" << status;
    else
        m_runtimeHeld = true;
    async_websocket_initialize();
    // Filled by position, so the order must follow video_client_interface_s exactly. Start, stop
    // and update share a signature, and swapping them would still compile.
    m_interface = {create,
                   video_service_start,
                   video_service_stop,
                   video_service_update,
                   video_service_set_service_type,
                   video_service_get_service_type,
                   video_service_set_local_pause,
                   video_service_get_local_pause,
                   video_service_set_remote_pause,
                   setListener,
                   getList,
                   getCurrent,
                   setDevice,
                   video_service_implementation_query,
                   video_service_is_active,
                   video_service_destroy};
    m_factory = CVideoClientImpl::Factory();
    m_devices = std::make_unique<CVideoCaptureDeviceManager>(
        cricket::DeviceManagerFactory::Create(cricket::DeviceManagerFactory::kSystemDevices));
}

CVideoClientGlobal::~CVideoClientGlobal()
{
    // Reset by hand because members are destroyed only after this body, when the layers below
    // would already be down.
    m_devices.reset();
    async_websocket_terminate();
    if (m_runtimeHeld)
        qsys_apr_terminate();
}

CVideoClientGlobal* CVideoClientGlobal::Instance()
{
    // The local static makes concurrent first callers wait for a single construction; a failed
    // allocation gives null, which callers turn into 55 or 58.
    static CVideoClientGlobal* instance = [] { return new (std::nothrow) CVideoClientGlobal(); }();
    static struct Cleanup {
        ~Cleanup() { delete instance; }
    } cleanup;
    return instance;
}

void CVideoClientGlobal::UseKitDeviceManager(std::unique_ptr<cricket::DeviceManagerInterface> kit)
{
    // The new manager is complete before the old one is destroyed by the assignment; pointers
    // taken earlier from Devices() are stale afterwards.
    m_devices = std::make_unique<CVideoCaptureDeviceManager>(std::move(kit));
}

void CVideoClientGlobal::SetImplFactory(CVideoClientImplFactory factory)
{
    std::lock_guard<std::mutex> lock(m_factoryLock);
    m_factory = std::move(factory);
}

CVideoClientImplFactory CVideoClientGlobal::ImplFactory()
{
    std::lock_guard<std::mutex> lock(m_factoryLock);
    return m_factory;
}

uint64_t video_client_kit_ntp_time()
{
    // The wall clock can jump when the system time is set, so intervals are better measured with
    // the steady clock below.
    return cricket::NtpFromMicros(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

int64_t video_client_kit_time_usec()
{
    return cricket::KitTimeMicros();
}

int video_client_get_interface(const video_client_interface_s** out)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "get interface";
    CVideoClientGlobal* global = CVideoClientGlobal::Instance();
    if (!global || !out)
        return 58;
    *out = global->Interface();
    return 0;
}

int video_client_global_initialize()
{
    media_context_s* context = nullptr;
    if (const int status = media_context_get_shared(&context); status != 0 || !context) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to get shared media context; err=" << status;
        return 54;
    }
    media_sync_hub_s* hub = nullptr;
    if (const int status = context->get_sync_hub(context, &hub); status != 0 || !hub) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to get media sync hub; err=" << status;
        return 54;
    }
    // Both hooks are set only once the hub is in hand, so a failure above leaves it unchanged.
    hub->get_ntp_time = hookNtpTime;
    hub->get_client_time_usec = hookClientTime;
    return 0;
}

const char* video_service_state_name(int32_t state)
{
    static const char* const names[] = {"init", "failed", "starting", "connecting", "connected", "stopping", "stopped"};
    // The bounds match the table's seven names: 6 gives "stopped", while -1 and 7 give "unknown".
    return state >= 0 && state <= 6 ? names[state] : "unknown";
}

uint32_t video_service_type_capabilities(uint32_t type)
{
    // The values are sums of the bits: screen sending is 4 + 2 = 6, screen receiving 4 + 1 = 5,
    // camera duplex 2 + 1 = 3.
    switch (type) {
    case VIDEO_SERVICE_SCREEN_TX: return 6;
    case VIDEO_SERVICE_SCREEN_RX: return 5;
    case VIDEO_SERVICE_CAMERA_TX: return 2;
    case VIDEO_SERVICE_CAMERA_RX: return 1;
    case VIDEO_SERVICE_CAMERA_DUPLEX: return 3;
    default: return 0;
    }
}
