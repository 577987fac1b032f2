#pragma once

// VideoClientAdapter: the meeting's video client (MeetingVideoClient) over the application-facing
// VideoClient, one VideoClient per adapter, and the factory the application installs at launch
// (install()) so that the video panel makes these and the cameras are VideoClient's.
//
// Delegate: VideoClient holds its delegate strongly until it is cleared and still delivers what
// its threads posted before a stop. So the adapter gives it a forwarder of its own that holds the
// adapter weakly; every start makes a new one, and stop() clears it, and VideoClient's delegate,
// before the stop is queued. A report reaches the panel only through a forwarder not yet cleared
// and only while the panel (the seam's delegate, held weakly) is there; anything else is dropped.
// VideoClient already calls its delegate on the main thread, in the order reported, and the
// forwarder calls the panel at once, so nothing is reordered.
//
// Cameras: VideoClient's; in the test media mode (KIVO_ENV_VIDEO_TEST_MEDIA_MODE not 0), where the
// library captures from its fake capturer, a machine without a camera lists that capturer as its
// one camera ("Test Pattern"), so that the camera can be turned on.
//
// Frames: VideoClient's plain image (rows of R, G, B, A) passes as the seam's frame over the same
// shared bytes, never copied; statuses and control statuses pass unchanged.
//
// One video service per process: the library refuses a new service while an earlier one still
// exists, and a stop destroys its service later, on the stopping client's queue. A start therefore
// waits, on its own client's queue and at most 15 s, for every stop asked before it to have run;
// and the program waits for them too before it exits (waitForStops()), so that no stop runs while
// the library's process-wide objects are torn down.
//
// Main thread only, but waitForStops (any thread that is not a client's queue). Nothing throws;
// the token is never logged.

#include "app/Media/MeetingVideoClient.h"

#include <chrono>
#include <memory>

namespace kivo {

namespace video {
class VideoClient;
}

class VideoClientAdapter : public MeetingVideoClient {
public:
    VideoClientAdapter();
    // Stops a session still running.
    ~VideoClientAdapter() override;
    VideoClientAdapter(const VideoClientAdapter&) = delete;
    VideoClientAdapter& operator=(const VideoClientAdapter&) = delete;

    // Clients of this kind; the cameras and the saved camera through VideoClient's class operations.
    class Factory : public MeetingVideoClient::Factory {
    public:
        std::shared_ptr<MeetingVideoClient> makeClient() override;
        QList<VideoDevice> devices() const override;
        std::optional<VideoDevice> currentDevice() const override;
        void setDevice(const VideoDevice& device) override;
        QString savedDeviceId() const override;
        void setSavedDeviceId(const std::optional<QString>& identifier) override;
    };

    // Installs the factory as the meeting's video client factory.
    static void install();
    // Waits until every stop asked so far has destroyed its service, at most `limit`; answers
    // whether none is left.
    static bool waitForStops(std::chrono::milliseconds limit);

    void start(const QString& controlUrl, const proxy_param_s& proxySettings, const QString& stunServerUrl,
               qint64 callId, const QString& token, bool sending) override;
    void stop() override;
    bool isActive() const override;
    QString stateString() const override;
    int getServiceType() const override;
    void setSending(bool sending) override;
    void setRemotePause(quint32 videoId, bool pause) override;
    void setCurrentDevice(const VideoDevice& device) override;
    void setHDMode(bool hd) override;
    void setDisplayDimension(qint64 displayId, int width, int height) override;

    const std::shared_ptr<video::VideoClient>& videoClient() const { return m_client; }

private:
    class Forwarder;

    const std::shared_ptr<video::VideoClient> m_client;
    std::shared_ptr<Forwarder> m_forwarder;
    bool m_running = false; // started and not stopped since
};

} // namespace kivo
