#pragma once

// MeetingVideoClient: what the meeting's video panel asks of the video client, one camera-video
// session of a meeting. The real client comes with its own code and installs its factory at
// launch; until one is installed there is no camera (devices() is empty) and make() makes no
// client. The class-level operations (cameras, the current camera, the saved camera) go to the
// installed factory; the saved identifier itself lives in the user default
// "kVideoClientSavedDeviceId" whatever is installed (a factory may keep it through its client's
// own operations, under the same default).
//
// start() copies what it is given (the proxy's texts too) and returns at once; the service starts
// on the client's own queue: receive-only (type 4) without sending, send and receive (type 5)
// with it. stop() returns at once. stateString() names the last reported state ("init",
// "failed", "starting", "connecting", "connected", "stopping", "stopped", "unknown").
//
// Delegate: held weakly. It is a QObject (the panel); once it is gone, or cleared, nothing more
// reaches it. Every report goes through the deliver*() operations, callable from any thread, and
// reaches the delegate on the main thread in the order delivered; the delegate is the one set when
// the report runs, so a report queued before setDelegate(nullptr) is dropped. A frame is the
// client's plain image value: rows of 32-bit pixels, bytes red, green, blue and alpha, shared and
// never copied on the way; an empty image says that the display stopped rendering.

#include "media/media_types/proxy_param.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace kivo {

inline constexpr const char* kVideoClientSavedDeviceId = "kVideoClientSavedDeviceId";

// A camera; two are the same camera when their identifiers are.
struct VideoDevice {
    QString identifier;
    QString name;
    bool isDefault = false;
    bool isBuiltIn = false;
    bool isEqual(const VideoDevice& other) const { return identifier == other.identifier; }
};

// One rendered frame: width × height pixels of 4 bytes (R, G, B, A), rows of bytesPerRow bytes.
struct VideoFrameImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    QByteArray pixels;
    // No pixels: the display shows nothing now.
    bool isNull() const { return width <= 0 || height <= 0 || pixels.isEmpty(); }
};

// The service's states as the client reports them.
inline constexpr int kVideoClientStatusProxyAuthenticationRequired = 64;
inline constexpr int kVideoClientStatusGaveUp = 41;
inline constexpr int kVideoClientStatusParticipantLimit = 19;
inline constexpr int kVideoClientControlStatusParticipantLimit = 509;
inline constexpr int kVideoClientControlStatusMaximumSenders = 206;
inline constexpr int kVideoServiceTypeReceive = 4;
inline constexpr int kVideoServiceTypeSendAndReceive = 5;

class MeetingVideoClient;

class MeetingVideoClientDelegate {
public:
    virtual ~MeetingVideoClientDelegate() = default;
    virtual void didReceiveFrame(MeetingVideoClient* client, const VideoFrameImage& image, qint64 displayId,
                                 qint64 profileId, int pauseType, quint32 videoId)
    {
        (void)client, (void)image, (void)displayId, (void)profileId, (void)pauseType, (void)videoId;
    }
    // Display ids now rendering, ascending.
    virtual void didUpdateNumberOfTracks(MeetingVideoClient* client, const QList<qint64>& displayIds)
    {
        (void)client, (void)displayIds;
    }
    virtual void cameraSendIsAvailable(MeetingVideoClient* client, bool available) { (void)client, (void)available; }
    virtual void videoClientIsConnecting(MeetingVideoClient* client) { (void)client; }
    virtual void videoClientDidConnect(MeetingVideoClient* client, int controlStatus)
    {
        (void)client, (void)controlStatus;
    }
    virtual void videoClientDidStop(MeetingVideoClient* client) { (void)client; }
    virtual void videoClientDidFail(MeetingVideoClient* client, int status, int controlStatus)
    {
        (void)client, (void)status, (void)controlStatus;
    }
};

class MeetingVideoClient : public std::enable_shared_from_this<MeetingVideoClient> {
public:
    virtual ~MeetingVideoClient() = default;

    virtual void start(const QString& controlUrl, const proxy_param_s& proxySettings, const QString& stunServerUrl,
                       qint64 callId, const QString& token, bool sending) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual QString stateString() const = 0;
    // 4 receive only, 5 send and receive; 0 without a service.
    virtual int getServiceType() const = 0;
    virtual void setSending(bool sending) = 0;
    virtual void setRemotePause(quint32 videoId, bool pause) = 0;
    virtual void setCurrentDevice(const VideoDevice& device) = 0;
    virtual void setHDMode(bool hd) = 0;
    virtual void setDisplayDimension(qint64 displayId, int width, int height) = 0;

    // `delegate` must be a QObject as well (the panel); null clears it. Main thread only.
    virtual void setDelegate(MeetingVideoClientDelegate* delegate);
    MeetingVideoClientDelegate* delegate() const;

    // What makes clients and knows the cameras.
    class Factory {
    public:
        virtual ~Factory() = default;
        virtual std::shared_ptr<MeetingVideoClient> makeClient() = 0;
        virtual QList<VideoDevice> devices() const = 0;
        virtual std::optional<VideoDevice> currentDevice() const = 0;
        // Switches the capture to `device`.
        virtual void setDevice(const VideoDevice& device) = 0;
        // The saved identifier ("" for none) and saving it: the user default unless overridden.
        virtual QString savedDeviceId() const;
        virtual void setSavedDeviceId(const std::optional<QString>& identifier);
    };
    static void installFactory(std::shared_ptr<Factory> factory);
    static std::shared_ptr<Factory> installedFactory();
    // A new client; none without a factory.
    static std::shared_ptr<MeetingVideoClient> make();
    static QList<VideoDevice> devices();
    static std::optional<VideoDevice> currentDevice();
    // Saves the device's identifier and switches the capture to it.
    static void setDevice(const VideoDevice& device);
    // None is stored as the empty string.
    static void setSavedDeviceId(const std::optional<QString>& identifier);
    static QString savedDeviceId();

    // The reports, from any thread (see the class comment).
    void deliverFrame(const VideoFrameImage& image, qint64 displayId, qint64 profileId, int pauseType, quint32 videoId);
    void deliverTracks(const QList<qint64>& displayIds);
    void deliverCameraSendIsAvailable(bool available);
    void deliverConnecting();
    void deliverConnected(int controlStatus);
    void deliverStopped();
    void deliverFailed(int status, int controlStatus);

private:
    void deliver(std::function<void(MeetingVideoClientDelegate*, MeetingVideoClient*)> report);

    // Read and written on the main thread only.
    MeetingVideoClientDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
};

} // namespace kivo
