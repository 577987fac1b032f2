#pragma once

// VideoClient: the one class through which the application runs camera video in a meeting, one
// instance per video session over the video client library's interface table. The application
// starts it, changes what it sends, pauses remote videos, tells it the sizes of its tiles, and
// hears the service's states and every decoded frame through VideoClientDelegate. Its class
// operations list the cameras (VideoDevice) and keep the user's chosen one in the user default
// "kVideoClientSavedDeviceId".
//
// Threads: the application calls every method on the main thread. Start, stop, service updates
// and sending changes run on the instance's own serial queue, in the order asked; a stop holds
// that queue one second after it finished, so that a start right behind it comes later. Pause,
// service-type and camera calls go to the library at once. The library reports states on its
// worker thread, frames on its rendering threads and camera changes on its device thread; every
// delegate call is posted to the main queue and made there with the delegate of that moment.
//
// Frames: each rendered frame is copied once into a plain image of 32-bit pixels (bytes red,
// green, blue, alpha; 4 × width bytes a row), so the library's buffer is free when its call
// returns. A render call without pixels reaches the delegate with a null image. Display ids 0 to
// 16 enter the list of active displays; the renderer gets back the HD mode and, for those ids,
// the tile size the application set (0 × 0 until it sets one).
//
// Ownership: made by create() and held by std::shared_ptr; the delegate is held strongly. Queued
// start and stop work keeps the instance; reports from the library's threads hold it weakly, so
// an instance that goes away drops them. The owner calls stop() before it lets the instance go;
// one destroyed with its library client still there stops and destroys that client first (one
// warning line). The camera listener is the library's one for the whole process: it names the
// last started instance, and stop and destruction clear it only while it names this one.
//
// Failures: only globalInitialize throws (VideoClientException); everything else writes one line
// to the application log and answers NO, 0, nothing or an empty list. The token is never logged.
//
// The test media mode handed to the library is read from the environment (KIVO_ENV_ +
// "VIDEO_TEST_MEDIA_MODE", 0 unless set): not 0, the library captures with its fake capturer,
// and the client may send without a listed camera.

#include "media/media_client/video_client/client/VideoDevice.h"
#include "media/media_client/video_client/video_client.h"
#include "media/media_types/proxy_param.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kivo {
class DispatchQueue;
}

namespace kivo::video {

// User default: the identifier of the camera the user chose ("" when set to nothing).
inline constexpr const char* kVideoClientSavedDeviceId = "kVideoClientSavedDeviceId";

class VideoClientException : public std::runtime_error {
public:
    explicit VideoClientException(const QString& reason);
    static VideoClientException exceptionWithReason(const QString& reason);

    // "VideoClientException".
    QString name() const { return QStringLiteral("VideoClientException"); }
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// One delivered frame: width × height pixels of 4 bytes (R, G, B, A), rows of bytesPerRow bytes.
struct VideoClientImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    QByteArray pixels;
    // No pixels: the display shows nothing now.
    bool isNull() const { return width <= 0 || height <= 0 || pixels.isEmpty(); }
};

class VideoClient;

// Every method is called on the main thread. didReceiveFrame is the one every delegate handles.
class VideoClientDelegate {
public:
    virtual ~VideoClientDelegate() = default;

    // A rendered frame, or a null image when the display shows nothing now. Pause types: 0
    // playing, 2, 3 or 4 paused; the video id is the remote stream's id.
    virtual void didReceiveFrame(VideoClient* client, const VideoClientImage& image, qint32 displayId,
                                 quint32 profileId, qint32 pauseType, quint32 videoId) = 0;
    // The display ids now receiving frames, ascending.
    virtual void didUpdateNumberOfTracks(VideoClient* client, const QList<qint32>& displayIds)
    {
        (void)client, (void)displayIds;
    }
    virtual void videoClientIsConnecting(VideoClient* client) { (void)client; }
    virtual void videoClientDidConnect(VideoClient* client, qint32 controlStatus) { (void)client, (void)controlStatus; }
    virtual void videoClientDidFail(VideoClient* client, qint32 status, qint32 controlStatus)
    {
        (void)client, (void)status, (void)controlStatus;
    }
    virtual void videoClientDidStop(VideoClient* client) { (void)client; }
    virtual void cameraSendIsAvailable(VideoClient* client, bool available) { (void)client, (void)available; }
};

class VideoClient : public std::enable_shared_from_this<VideoClient> {
public:
    // Once per process, before any instance is used: gets the library's interface table (its
    // first request runs the library's global set-up) and installs the kit clock in the media
    // sync hub. Throws VideoClientException when the table cannot be had; a missing hub is logged
    // and the class works without it.
    static void globalInitialize();
    // The interface table the class calls: the library's once globalInitialize ran. Tests hand
    // one of their own; none makes every operation answer nothing.
    static void useInterface(const video_client_interface_s* table);
    // The test media mode handed to the library (see above): 0 unless set.
    static uint32_t testMediaMode();

    // The cameras in the library's order; empty when the interface is missing or listing fails.
    static QList<VideoDevice> devices();
    // The number of cameras (0 on failure).
    static quint64 deviceCount();
    // Selects the camera (none: the library's default) for the library, and restarts the capture
    // of `currentClient` when that is given and captures from another camera.
    static void setDeviceById(const std::optional<QString>& identifier, video_client_s* currentClient);
    // Saves the camera's identifier and selects it for later captures.
    static void setDevice(const VideoDevice& device);
    // The camera the library captures from; none when it is gone.
    static std::optional<VideoDevice> currentDevice();
    // The listed camera of the saved identifier; none when nothing (or "") is saved.
    static std::optional<VideoDevice> savedDevice();
    static void setSavedDevice(const VideoDevice& device);
    static std::optional<QString> savedDeviceId();
    // None is stored as "".
    static void setSavedDeviceId(const std::optional<QString>& identifier);
    static void clearSavedDevice();

    static std::shared_ptr<VideoClient> create();
    ~VideoClient();
    VideoClient(const VideoClient&) = delete;
    VideoClient& operator=(const VideoClient&) = delete;

    // Starts (or starts again) the session on the client's queue: receive only, or sending too
    // when asked and a camera can be sent. The proxy's texts are copied; an empty STUN URL leaves
    // the library's built-in server.
    void start(const QString& controlUrl, const proxy_param_s& proxySettings, const QString& stunServerUrl,
               qint64 callId, const QString& token, bool sending);
    // Stops and destroys the library client on the client's queue (returns at once).
    void stop();
    // On the client's queue only. startService answers whether the client runs.
    bool startService(const QString& controlUrl, const proxy_param_s& proxySettings, const QString& stunServerUrl,
                      qint64 callId, const QString& token, bool sending);
    void stopService();
    // Queued: the library's update of a running service.
    void updateService();
    // Queued: whether the camera is sent (never without a camera to send).
    void setSending(bool sending);

    // 4 receive only, 5 send and receive, as the library applies it; 0 without a client.
    qint32 getServiceType() const;
    void setLocalPause(bool pause);
    bool getLocalPause() const;
    void setRemotePause(quint32 videoId, bool pause);
    bool isActive() const;
    // "init", "failed", "starting", "connecting", "connected", "stopping", "stopped"; "unknown".
    QString stateString() const;
    // Switches this session's capture to the camera (none: the library's default).
    void setCurrentDevice(const std::optional<VideoDevice>& device);
    void setHDMode(bool hd);
    // Display ids 0 to 16; others are ignored.
    void setDisplayDimension(qint32 displayId, qint32 width, qint32 height);
    // Writes the HD mode (0 or 1), and for display ids 0 to 16 the stored size.
    void getHdAndDisplayDimension(int* hd, qint32 displayId, int* width, int* height) const;

    // The display ids receiving frames (empty when there is no client).
    QList<qint32> activeTracks() const;
    void addTrackId(qint32 displayId);
    void removeTrackId(qint32 displayId);

    // What the library reports, on its threads.
    void handleServiceState(qint32 state, qint32 status, qint32 controlStatus);
    void handleCaptureDevicesEvent(qint32 event, video_capture_device_s* device);

    std::shared_ptr<VideoClientDelegate> delegate() const;
    void setDelegate(std::shared_ptr<VideoClientDelegate> delegate);
    // The number of cameras as last counted (at start and at each camera change).
    quint64 lastDeviceCount() const { return m_deviceCount; }
    void setDeviceCount(quint64 count) { m_deviceCount = count; }

    // The queue that start, stop, updates and sending changes run on.
    std::shared_ptr<DispatchQueue> queue() const { return m_queue; }

private:
    VideoClient();
    friend struct VideoClientCallbacks;

    // Posts the report to the main queue, for the delegate of the moment it runs.
    template <typename Report>
    void post(Report report);
    bool hasDelegate() const;
    void setSendingOnQueue(bool sending);
    // A camera to send: one listed, or the fake capturer of the test media mode.
    bool cameraAvailable() const;
    void changeTracks(qint32 displayId, bool add);
    void releaseListener();

    // Set and cleared on the queue; every use of the handle holds the lock, so none outlives it.
    mutable std::mutex m_clientLock;
    video_client_s* m_client = nullptr;
    video_client_observer_s m_observer{};
    std::shared_ptr<DispatchQueue> m_queue;
    video_client_renderer_s m_renderer{};
    bool m_sending = false; // on the queue
    QString m_token;
    QString m_controlUrl;
    std::atomic<qint32> m_state{-1};
    std::atomic<qint32> m_controlStatus{0};
    mutable std::mutex m_tracksLock;
    std::optional<QList<qint32>> m_activeTracks; // exists from create until stop
    std::atomic<bool> m_hdMode{false};
    std::array<std::atomic<qint32>, 17> m_displayWidth{};
    std::array<std::atomic<qint32>, 17> m_displayHeight{};
    mutable std::mutex m_delegateLock;
    std::shared_ptr<VideoClientDelegate> m_delegate;
    std::atomic<quint64> m_deviceCount{0};
};

} // namespace kivo::video
