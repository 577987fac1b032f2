/*
 * Wraps the video library's C interface in an object that starts and stops one client and reports
 * to a delegate. Starting, stopping, updating and changing the sending state run on the instance's
 * serial queue, while the library's callbacks arrive on its own threads and reach the delegate
 * through post on the main queue. m_clientLock guards the client pointer, m_tracksLock the active
 * tracks and m_delegateLock the delegate; the capture device listener is shared by the process
 * under its own lock. An interface must be installed before start, through globalInitialize or
 * useInterface, or no client is created.
 */
#include "media/media_client/video_client/client/VideoClient.h"

#include "media/audio_client/base/qsys.h"
#include "media/media_client/video_client/video_capture_device_manager.h"
#include "media/media_client/video_client/video_client_renderer.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace kivo::video {

namespace {

// The bound is inclusive: ids 0 to 16 are valid, so a table indexed by display id needs 17
// entries.
constexpr int kMaxDisplayId = 16;
constexpr int32_t kCurrentDeviceGone = 57;
constexpr qint32 kControlStatusMaximumSenders = 206;

// Null until an interface is installed. Callers load it once into a local and test that, so a call
// works with one table throughout.
std::atomic<const video_client_interface_s*> installedInterface{nullptr};

const video_client_interface_s* iface()
{
    return installedInterface.load();
}

QString savedKey()
{
    return QString::fromLatin1(kVideoClientSavedDeviceId);
}

bool validDisplayId(qint32 displayId)
{
    return displayId >= 0 && displayId <= kMaxDisplayId;
}

// The library's lines into the application log: trace and debug dropped, info and warning as
// they are, anything else as an error.
void videoLogCallback(int level, const char* text, void* /*user_data*/)
{
    log::Level mapped;
    switch (level) {
    case 1:
    case 2: return;
    case 3: mapped = log::Level::Info; break;
    case 4: mapped = log::Level::Warning; break;
    default: mapped = log::Level::Error; break;
    }
    if (log::isEnabled(mapped))
        log::write(mapped, __FILE__, "video_log_callback_", __LINE__, "%s", text ? text : "");
}

// The process's one camera listener and the instance it names (none: no instance).
std::mutex listenerLock;
VideoClient* listenerOwner = nullptr;

} // namespace

// The library's callbacks. Each runs on a thread of the library with the instance as context;
// the instance is read only while it exists (its destruction ends the client's threads first).
struct VideoClientCallbacks {
    static void serviceState(video_client_observer_s* observer, int32_t state, uint32_t status, uint32_t controlStatus)
    {
        if (auto* client = observer ? static_cast<VideoClient*>(observer->ctx) : nullptr)
            client->handleServiceState(state, static_cast<qint32>(status), static_cast<qint32>(controlStatus));
    }

    static void cameraSendAvailable(video_client_observer_s* observer, bool available)
    {
        auto* client = observer ? static_cast<VideoClient*>(observer->ctx) : nullptr;
        // Without a delegate nothing is queued; post looks the delegate up again when the report
        // runs.
        if (!client || !client->hasDelegate())
            return;
        client->post([available](VideoClientDelegate& delegate, VideoClient* self) {
            delegate.cameraSendIsAvailable(self, available);
        });
    }

    // width and height work both ways: on entry they give the size of the pixels, on return the
    // display size set for this id. A call without pixels means the display has no picture any
    // more.
    static void render(void* ctx, const video_client_frame_info_s* info, const uint8_t* pixels, size_t length,
                       int* width, int* height, int* hd)
    {
        auto* client = static_cast<VideoClient*>(ctx);
        if (!client || !info || !client->hasDelegate())
            return;
        const qint32 displayId = static_cast<qint32>(info->display_id);
        const quint32 profileId = info->profile_id;
        const qint32 pauseType = static_cast<qint32>(info->pause_type);
        const quint32 videoId = info->video_id;
        if (pixels && length > 0) {
            const int w = width ? *width : 0;
            const int h = height ? *height : 0;
            // Four bytes per pixel: 640 by 480 needs 1,228,800 bytes. A negative or missing
            // dimension counts as 0 and is refused below, and bytes beyond the needed size are not
            // copied.
            const size_t needed = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0) * 4;
            // A frame that does not fill its size cannot be made an image: nothing is delivered.
            if (needed == 0 || length < needed)
                return;
            VideoClientImage image;
            image.width = w;
            image.height = h;
            image.bytesPerRow = 4 * w;
            // QByteArray copies the pixels here, which is needed because the report runs later on
            // the main queue, after this callback has returned.
            image.pixels = QByteArray(reinterpret_cast<const char*>(pixels), static_cast<qsizetype>(needed));
            // Compared unsigned, so an id of 0xffffffff is not recorded as track -1. Its frame is
            // still delivered.
            if (info->display_id <= static_cast<uint32_t>(kMaxDisplayId))
                client->addTrackId(displayId);
            client->post([image = std::move(image), displayId, profileId, pauseType,
                          videoId](VideoClientDelegate& delegate, VideoClient* self) {
                delegate.didReceiveFrame(self, image, displayId, profileId, pauseType, videoId);
            });
            // Has to follow the building of the image, since it overwrites the width and height
            // that described the frame.
            client->getHdAndDisplayDimension(hd, displayId, width, height);
            return;
        }
        // Queues the track update, if there is one, ahead of the empty frame.
        client->removeTrackId(displayId);
        client->post([displayId, profileId, pauseType, videoId](VideoClientDelegate& delegate, VideoClient* self) {
            delegate.didReceiveFrame(self, VideoClientImage(), displayId, profileId, pauseType, videoId);
        });
    }

    static void devices(int32_t event, video_capture_device_s* device, void* ctx)
    {
        // The context is null once releaseListener has run, and such events are dropped.
        if (auto* client = static_cast<VideoClient*>(ctx))
            client->handleCaptureDevicesEvent(event, device);
    }
};

VideoClientException::VideoClientException(const QString& reason)
    : std::runtime_error(reason.toStdString()), m_reason(reason)
{
}

VideoClientException VideoClientException::exceptionWithReason(const QString& reason)
{
    return VideoClientException(reason);
}

// Class operations

void VideoClient::globalInitialize()
{
    const video_client_interface_s* table = nullptr;
    // Code 58 goes into the message when the call reports success but hands out no table.
    if (const int status = video_client_get_interface(&table); status != 0 || !table)
        throw VideoClientException::exceptionWithReason(
            QStringLiteral("failed to get VideoClient interface: %1").arg(status != 0 ? status : 58));
    // Installed before the global initialization, whose failure is only logged: the interface
    // stays in use.
    installedInterface = table;
    if (const int status = video_client_global_initialize(); status != 0)
        KLOG_INFO("VideoClient global initialize failed, err=%d", status);
}

// Any value above 0 makes cameraAvailable true without a real camera; zero and negative values
// both mean no test mode.
uint32_t VideoClient::testMediaMode()
{
    const int mode = qsys_env_get_int("VIDEO_TEST_MEDIA_MODE", 0);
    return mode > 0 ? static_cast<uint32_t>(mode) : 0;
}

void VideoClient::useInterface(const video_client_interface_s* table)
{
    installedInterface = table;
}

QList<VideoDevice> VideoClient::devices()
{
    QList<VideoDevice> devices;
    const video_client_interface_s* table = iface();
    video_capture_device_list_s* list = nullptr;
    if (!table || table->get_capture_device_list(&list) != 0 || !list)
        return devices;
    for (int32_t i = 0; i < list->count; ++i)
        devices.append(VideoDevice(list->devices[i]));
    // The list is handed back only after each entry has been turned into a VideoDevice; release
    // may be null.
    if (list->release)
        list->release(list);
    return devices;
}

quint64 VideoClient::deviceCount()
{
    const video_client_interface_s* table = iface();
    video_capture_device_list_s* list = nullptr;
    if (!table || table->get_capture_device_list(&list) != 0 || !list)
        return 0;
    // A negative count is read as 0, because the cast to unsigned would otherwise make it huge.
    const quint64 count = list->count > 0 ? static_cast<quint64>(list->count) : 0;
    if (list->release)
        list->release(list);
    return count;
}

void VideoClient::setDeviceById(const std::optional<QString>& identifier, video_client_s* currentClient)
{
    const video_client_interface_s* table = iface();
    if (!table)
        return;
    const QByteArray id = identifier ? identifier->toUtf8() : QByteArray();
    // No identifier is passed on as a null pointer, which differs from passing an empty text. id
    // keeps the bytes alive during the call.
    const int status = table->set_capture_device(currentClient, identifier ? id.constData() : nullptr);
    if (status != 0)
        KLOG_ERROR("error setting device %s: %d", identifier ? id.constData() : "(null)", status);
}

void VideoClient::setDevice(const VideoDevice& device)
{
    // The choice is saved even if the library then refuses the device, as setDeviceById only logs
    // an error.
    setSavedDeviceId(device.identifier());
    setDeviceById(device.identifier(), nullptr);
}

std::optional<VideoDevice> VideoClient::currentDevice()
{
    const video_client_interface_s* table = iface();
    video_capture_device_s* device = nullptr;
    if (!table || table->get_current_capture_device(&device) != 0 || !device)
        return std::nullopt;
    VideoDevice current(device);
    // The device is released here after a successful look-up, once current has been built from it.
    if (device->release)
        device->release(device);
    return current;
}

std::optional<VideoDevice> VideoClient::savedDevice()
{
    const std::optional<QString> saved = savedDeviceId();
    if (!saved || saved->isEmpty())
        return std::nullopt;
    // A saved camera that is unplugged gives no device, but its id stays saved, so it is found
    // again when it returns.
    for (const VideoDevice& device : devices())
        if (device.identifier() == *saved)
            return device;
    return std::nullopt;
}

void VideoClient::setSavedDevice(const VideoDevice& device)
{
    setSavedDeviceId(device.identifier());
}

// No value means that nothing was ever saved or that clearSavedDevice removed it.
std::optional<QString> VideoClient::savedDeviceId()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (!defaults.hasObjectForKey(savedKey()))
        return std::nullopt;
    return defaults.stringForKey(savedKey());
}

void VideoClient::setSavedDeviceId(const std::optional<QString>& identifier)
{
    UserDefaults::standardUserDefaults().setString(identifier ? *identifier : QString(""), savedKey());
}

void VideoClient::clearSavedDevice()
{
    UserDefaults::standardUserDefaults().removeObjectForKey(savedKey());
}

// Instances

std::shared_ptr<VideoClient> VideoClient::create()
{
    // The instance must belong to a shared_ptr from the start: start and stop call
    // shared_from_this, and post relies on weak_from_this.
    return std::shared_ptr<VideoClient>(new VideoClient());
}

// The library gets the addresses of m_observer and m_renderer when a client is created, and both
// carry this as context. They must therefore be filled in before any start and live as long as the
// client.
VideoClient::VideoClient() : m_queue(DispatchQueue::createSerial())
{
    m_observer.service_state = &VideoClientCallbacks::serviceState;
    m_observer.camera_send_available = &VideoClientCallbacks::cameraSendAvailable;
    m_observer.ctx = this;
    m_renderer.render = &VideoClientCallbacks::render;
    m_renderer.render_yuv = nullptr;
    m_renderer.ctx = this;
    KLOG_INFO("VideoClient %p init", static_cast<void*>(this));
}

VideoClient::~VideoClient()
{
    // The listener goes first, so that it no longer names this instance while the client is being
    // taken down.
    releaseListener();
    // The library holds this instance as the context of its threads: they end before it goes.
    std::lock_guard<std::mutex> guard(m_clientLock);
    // Queued starts and stops hold the instance strongly, so none is pending here. A client is
    // left when stop was not called or the library's stop failed.
    if (m_client) {
        KLOG_WARNING("VideoClient %p destroyed without stop; stopping its client", static_cast<void*>(this));
        if (const video_client_interface_s* table = iface()) {
            if (const int status = table->stop(m_client); status != 0)
                KLOG_ERROR("failed to stop VideoClient: %d", status);
            // Destroyed even when stopping failed, as there is no later chance.
            table->destroy(m_client);
        }
        m_client = nullptr;
    }
    KLOG_INFO("VideoClient %p dealloc", static_cast<void*>(this));
}

// The caller's thread settles the proxy copy, the camera and the listener; creating the client is
// left to the queue, so a failure there shows only in the log or through the delegate.
void VideoClient::start(const QString& controlUrl, const proxy_param_s& proxySettings, const QString& stunServerUrl,
                        qint64 callId, const QString& token, bool sending)
{
    // The caller's record may be gone when the queued task runs, so it gets a copy. The deleter
    // clears and frees it when the last holder lets go.
    std::shared_ptr<proxy_param_s> proxy(new proxy_param_s(), [](proxy_param_s* record) {
        proxy_param_clear(record);
        delete record;
    });
    if (proxy_param_copy(proxy.get(), &proxySettings) != 0)
        KLOG_ERROR("VideoClient %p could not copy the proxy settings", static_cast<void*>(this));
    // Must come before cameraAvailable, which reads the stored count. With no camera and no test
    // mode, a request to send becomes receiving only.
    setDeviceCount(deviceCount());
    const bool effective = sending && cameraAvailable();
    if (effective)
        setCurrentDevice(savedDevice());
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        if (const video_client_interface_s* table = iface()) {
            // The listener is one for the whole process: the latest start takes it over from any
            // other instance.
            table->set_capture_device_listener(&VideoClientCallbacks::devices, this);
            listenerOwner = this;
        }
    }
    m_queue->async([self = shared_from_this(), controlUrl, proxy, stunServerUrl, callId, token, effective] {
        self->startService(controlUrl, *proxy, stunServerUrl, callId, token, effective);
    });
}

void VideoClient::stop()
{
    releaseListener();
    // The strong reference keeps the instance alive until its client is stopped, even if the
    // caller drops it at once.
    m_queue->async([self = shared_from_this()] {
        self->stopService();
        // A start queued right behind the stop comes at least a second later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    });
}

bool VideoClient::startService(const QString& controlUrl, const proxy_param_s& proxySettings,
                               const QString& stunServerUrl, qint64 callId, const QString& token, bool sending)
{
    const video_client_interface_s* table = iface();
    if (!table)
        return false;
    video_client_s* client = nullptr;
    {
        // Held only to read the pointer, so getters on other threads are not blocked while the
        // library creates or starts the client. The copy stays good because start and stop share
        // the serial queue.
        std::lock_guard<std::mutex> guard(m_clientLock);
        client = m_client;
    }
    // An existing client is simply started again; the URL, token and other arguments of this call
    // are then not used.
    if (!client) {
        m_token = token;
        m_sending = sending;
        m_controlUrl = controlUrl;
        {
            std::lock_guard<std::mutex> guard(m_tracksLock);
            // An empty list, unlike no list, lets changeTracks record tracks. It has to be in
            // place before the client exists, since frames may follow at once.
            m_activeTracks = QList<qint32>();
        }
        // params keeps bare pointers into these arrays, so they must be named variables that last
        // through create.
        const QByteArray url = controlUrl.toUtf8();
        const QByteArray tokenText = token.toUtf8();
        const QByteArray stun = stunServerUrl.toUtf8();
        video_client_params_s params{};
        params.service_type = sending ? VIDEO_SERVICE_CAMERA_DUPLEX : VIDEO_SERVICE_CAMERA_RX;
        // Only the low 32 bits of the call id are passed on: 4294967301 (2^32 + 5) becomes 5.
        params.call_id = static_cast<uint32_t>(static_cast<quint64>(callId) & 0xffffffffu);
        params.locale = 0;
        params.control_url = url.constData();
        params.token = tokenText.constData();
        params.ice_server_conf = stunServerUrl.isEmpty() ? nullptr : stun.constData();
        params.turn_server_conf = nullptr;
        params.test_media_mode = testMediaMode();
        params.file_media = nullptr;
        params.options = 0;
        params.proxy = proxySettings; // the library copies what it keeps
        const int status = table->create(&client, &params, &m_observer, &m_renderer, &videoLogCallback, nullptr);
        params.proxy = proxy_param_s(); // not ours to clear
        if (status != 0 || !client) {
            KLOG_ERROR("failed to create VideoClient: %d", status);
            return false;
        }
        std::lock_guard<std::mutex> guard(m_clientLock);
        m_client = client;
    }
    if (const int status = table->start(client); status != 0) {
        KLOG_ERROR("failed to start VideoClient: %d", status);
        {
            // Destroying under the lock keeps a getter on another thread from using the client
            // while it goes. With m_client null, a later start creates a new one.
            std::lock_guard<std::mutex> guard(m_clientLock);
            table->destroy(client);
            m_client = nullptr;
        }
        // The client lock is already released here, so the two locks are not held together.
        std::lock_guard<std::mutex> guard(m_tracksLock);
        m_activeTracks.reset();
        return false;
    }
    return true;
}

void VideoClient::stopService()
{
    const video_client_interface_s* table = iface();
    video_client_s* client = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        client = m_client;
    }
    if (!table || !client)
        return;
    {
        // The tracks are dropped before the library stops, so frames arriving meanwhile no longer
        // change them or cause track reports.
        std::lock_guard<std::mutex> guard(m_tracksLock);
        m_activeTracks.reset();
    }
    // On failure the client is kept: another stop or the destructor can try again, and a start
    // would reuse it.
    if (const int status = table->stop(client); status != 0) {
        KLOG_ERROR("failed to stop VideoClient: %d", status);
        return;
    }
    std::lock_guard<std::mutex> guard(m_clientLock);
    table->destroy(client);
    m_client = nullptr;
}

void VideoClient::updateService()
{
    // Held weakly, unlike start and stop: an update still waiting does not keep the instance
    // alive.
    m_queue->async([weak = weak_from_this()] {
        const std::shared_ptr<VideoClient> self = weak.lock();
        const video_client_interface_s* table = iface();
        if (!self || !table)
            return;
        std::lock_guard<std::mutex> guard(self->m_clientLock);
        // Asks the library directly because isActive would lock m_clientLock a second time, and a
        // std::mutex taken twice by one thread can deadlock.
        if (!self->m_client || !table->is_active(self->m_client))
            return;
        if (const int status = table->update(self->m_client); status != 0)
            KLOG_ERROR("failed to update VideoClient service: %d", status);
    });
}

void VideoClient::setSending(bool sending)
{
    // Goes through the queue so that m_sending changes in order with queued starts and stops.
    m_queue->async([weak = weak_from_this(), sending] {
        if (const std::shared_ptr<VideoClient> self = weak.lock())
            self->setSendingOnQueue(sending);
    });
}

void VideoClient::setSendingOnQueue(bool sending)
{
    if (m_sending == sending)
        return;
    m_sending = sending;
    // A request to send without a camera falls back to false and still continues, so an active
    // client is set to receive only.
    if (m_sending && !cameraAvailable())
        m_sending = false;
    const video_client_interface_s* table = iface();
    // isActive and setCurrentDevice each take m_clientLock themselves, so it can be locked here
    // only after both; the client is then checked again, as it was unlocked in between.
    if (!table || !isActive())
        return;
    uint32_t type = VIDEO_SERVICE_CAMERA_RX;
    if (m_sending) {
        // The camera is chosen before the service type changes, so sending begins with the saved
        // device.
        setCurrentDevice(savedDevice());
        type = VIDEO_SERVICE_CAMERA_DUPLEX;
    }
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (!m_client)
        return;
    if (const int status = table->set_service_type(m_client, type); status != 0)
        KLOG_ERROR("failed to set VideoClient service type: %d", status);
}

bool VideoClient::cameraAvailable() const
{
    return m_deviceCount > 0 || testMediaMode() != 0;
}

// Without an interface or a client the answer is 0.
qint32 VideoClient::getServiceType() const
{
    const video_client_interface_s* table = iface();
    std::lock_guard<std::mutex> guard(m_clientLock);
    return table && m_client ? static_cast<qint32>(table->get_service_type(m_client)) : 0;
}

// Not remembered by this class: without a client the request has no effect on a later start.
void VideoClient::setLocalPause(bool pause)
{
    const video_client_interface_s* table = iface();
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (table && m_client)
        table->set_local_pause(m_client, pause);
}

bool VideoClient::getLocalPause() const
{
    const video_client_interface_s* table = iface();
    std::lock_guard<std::mutex> guard(m_clientLock);
    return table && m_client && table->get_local_pause(m_client);
}

void VideoClient::setRemotePause(quint32 videoId, bool pause)
{
    const video_client_interface_s* table = iface();
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (table && m_client)
        table->set_remote_pause(m_client, videoId, pause);
}

bool VideoClient::isActive() const
{
    const video_client_interface_s* table = iface();
    std::lock_guard<std::mutex> guard(m_clientLock);
    return table && m_client && table->is_active(m_client);
}

QString VideoClient::stateString() const
{
    // Read once, because a library thread may change m_state between the test and the look-up of
    // the name.
    const qint32 state = m_state;
    return QString::fromLatin1(state >= 0 ? video_service_state_name(state) : "unknown");
}

// Takes m_clientLock, so a caller must not hold it. m_client may still be null, as when start
// picks the camera before the first client exists.
void VideoClient::setCurrentDevice(const std::optional<VideoDevice>& device)
{
    std::lock_guard<std::mutex> guard(m_clientLock);
    setDeviceById(device ? std::optional<QString>(device->identifier()) : std::nullopt, m_client);
}

// Takes effect when the next frame is rendered, which reads it through getHdAndDisplayDimension.
void VideoClient::setHDMode(bool hd)
{
    m_hdMode = hd;
}

void VideoClient::setDisplayDimension(qint32 displayId, qint32 width, qint32 height)
{
    if (!validDisplayId(displayId))
        return;
    m_displayWidth[displayId] = width;
    m_displayHeight[displayId] = height;
}

void VideoClient::getHdAndDisplayDimension(int* hd, qint32 displayId, int* width, int* height) const
{
    if (hd)
        *hd = m_hdMode ? 1 : 0;
    // For an invalid id hd is still answered, while width and height keep the values the caller
    // put in.
    if (!validDisplayId(displayId))
        return;
    if (width)
        *width = m_displayWidth[displayId];
    if (height)
        *height = m_displayHeight[displayId];
}

// In order of appearance, whereas the delegate receives a sorted list. Empty when no client is
// running.
QList<qint32> VideoClient::activeTracks() const
{
    std::lock_guard<std::mutex> guard(m_tracksLock);
    return m_activeTracks ? *m_activeTracks : QList<qint32>();
}

void VideoClient::addTrackId(qint32 displayId)
{
    changeTracks(displayId, true);
}

void VideoClient::removeTrackId(qint32 displayId)
{
    changeTracks(displayId, false);
}

void VideoClient::changeTracks(qint32 displayId, bool add)
{
    QList<qint32> sorted;
    {
        std::lock_guard<std::mutex> guard(m_tracksLock);
        // Equal means the list is already as wanted: the second frame of display 3 asks to add an
        // id that is contained, and ends here. So only real changes are reported, although this
        // runs for each frame. Without a list, changes are ignored.
        if (!m_activeTracks || m_activeTracks->contains(displayId) == add)
            return;
        if (add)
            m_activeTracks->append(displayId);
        else
            m_activeTracks->removeAll(displayId);
        // Copied under the lock so that sorting and posting can happen outside it.
        sorted = *m_activeTracks;
    }
    std::sort(sorted.begin(), sorted.end());
    post(
        [sorted](VideoClientDelegate& delegate, VideoClient* self) { delegate.didUpdateNumberOfTracks(self, sorted); });
}

void VideoClient::handleServiceState(qint32 state, qint32 status, qint32 controlStatus)
{
    // These passing states are not stored either, so stateString keeps naming the state before
    // them.
    if (state == VIDEO_SERVICE_STATE_STARTING || state == VIDEO_SERVICE_STATE_STOPPING)
        return;
    // A repeat is judged by state and control status only; a change of status alone is not
    // reported.
    if (state == m_state && controlStatus == m_controlStatus)
        return;
    // Stored before the delegate is looked at, so stateString is right without one.
    m_state = state;
    m_controlStatus = controlStatus;
    if (!hasDelegate())
        return;
    post([state, status, controlStatus](VideoClientDelegate& delegate, VideoClient* self) {
        switch (state) {
        case VIDEO_SERVICE_STATE_FAILED: delegate.videoClientDidFail(self, status, controlStatus); break;
        case VIDEO_SERVICE_STATE_CONNECTING: delegate.videoClientIsConnecting(self); break;
        // m_sending is cleared on the serial queue, where its other changes are made. A later
        // setSending(true) then counts as a change and is not ignored.
        case VIDEO_SERVICE_STATE_CONNECTED:
            // The call has all the video senders it takes: this client only receives.
            if (controlStatus == kControlStatusMaximumSenders)
                self->m_queue->async([client = self->shared_from_this()] { client->m_sending = false; });
            delegate.videoClientDidConnect(self, controlStatus);
            break;
        case VIDEO_SERVICE_STATE_STOPPED: delegate.videoClientDidStop(self); break;
        default: break;
        }
    });
}

void VideoClient::handleCaptureDevicesEvent(qint32 event, video_capture_device_s* /*device*/)
{
    // Refreshed on each event, so the next cameraAvailable sees cameras that were plugged in or
    // removed.
    setDeviceCount(deviceCount());
    const video_client_interface_s* table = iface();
    // Only the status is wanted, hence the null pointer. Removing a camera that is not in use
    // leaves sending as it is.
    if (event == VIDEO_CAPTURE_DEVICE_UNAVAILABLE && table
        && table->get_current_capture_device(nullptr) == kCurrentDeviceGone)
        setSending(false);
}

// Returns a shared copy, so the delegate cannot be destroyed during a call made after the lock is
// released.
std::shared_ptr<VideoClientDelegate> VideoClient::delegate() const
{
    std::lock_guard<std::mutex> guard(m_delegateLock);
    return m_delegate;
}

bool VideoClient::hasDelegate() const
{
    std::lock_guard<std::mutex> guard(m_delegateLock);
    return m_delegate != nullptr;
}

void VideoClient::setDelegate(std::shared_ptr<VideoClientDelegate> delegate)
{
    std::lock_guard<std::mutex> guard(m_delegateLock);
    m_delegate = std::move(delegate);
}

// Reports to the delegate all pass through here, so delegate methods run on the main queue and not
// on the library's threads. Captured values must be copies, because the report outlives the
// callback that made it.
template <typename Report>
void VideoClient::post(Report report)
{
    // Held weakly: a report of an instance that went away reaches nobody. The delegate is the one
    // of the moment the report runs.
    DispatchQueue::main()->async([weak = weak_from_this(), report = std::move(report)] {
        // The strong reference lasts for the whole report, which keeps the bare self pointer given
        // to the delegate valid.
        const std::shared_ptr<VideoClient> self = weak.lock();
        if (const std::shared_ptr<VideoClientDelegate> delegate = self ? self->delegate() : nullptr)
            report(*delegate, self.get());
    });
}

void VideoClient::releaseListener()
{
    std::lock_guard<std::mutex> guard(listenerLock);
    // Another instance may have started since and taken the listener over; removing it then would
    // cut off that instance's camera events.
    if (listenerOwner != this)
        return;
    if (const video_client_interface_s* table = iface())
        table->set_capture_device_listener(&VideoClientCallbacks::devices, nullptr);
    listenerOwner = nullptr;
}

} // namespace kivo::video
