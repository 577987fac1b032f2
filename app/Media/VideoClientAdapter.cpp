#include "app/Media/VideoClientAdapter.h"

#include "media/media_client/video_client/client/VideoClient.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <condition_variable>
#include <limits>
#include <mutex>

namespace kivo {

namespace {

using namespace std::chrono_literals;

// How long a start waits for the stops asked before it.
constexpr auto kStopWait = 15s;

// The stops asked of any adapter whose service is not destroyed yet.
class PendingStops {
public:
    void add()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_count;
    }
    void done()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            --m_count;
        }
        m_changed.notify_all();
    }
    bool any() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count > 0;
    }
    bool waitForNone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [this] { return m_count == 0; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

PendingStops& pendingStops()
{
    // Never destroyed: a queue may still finish a stop while the process ends.
    static auto* stops = new PendingStops();
    return *stops;
}

// In the test media mode (KIVO_ENV_VIDEO_TEST_MEDIA_MODE not 0) the library captures from its fake
// capturer whatever camera is chosen: without a listed camera, that capturer is the one camera.
bool testMediaMode()
{
    return video::VideoClient::testMediaMode() > 0;
}

const VideoDevice& testMediaCamera()
{
    static const VideoDevice camera{QStringLiteral("kivo-test-media"), QStringLiteral("Test Pattern"), true, false};
    return camera;
}

VideoDevice toSeam(const video::VideoDevice& device)
{
    return VideoDevice{device.identifier(), device.name(), device.isDefault(), device.isBuiltIn()};
}

video::VideoDevice fromSeam(const VideoDevice& device)
{
    return video::VideoDevice(device.identifier, device.name, device.isDefault, device.isBuiltIn);
}

} // namespace

// VideoClient's delegate for one session of the adapter: hands each report to the adapter's
// delegate of the moment, until it is cleared or the adapter is gone.
class VideoClientAdapter::Forwarder final : public video::VideoClientDelegate {
public:
    explicit Forwarder(std::weak_ptr<MeetingVideoClient> adapter) : m_adapter(std::move(adapter)) { }

    void clear() { m_adapter.reset(); }

    void didReceiveFrame(video::VideoClient*, const video::VideoClientImage& image, qint32 displayId, quint32 profileId,
                         qint32 pauseType, quint32 videoId) override
    {
        const VideoFrameImage frame{image.width, image.height, image.bytesPerRow, image.pixels};
        forward([&](MeetingVideoClientDelegate& d, MeetingVideoClient* c) {
            d.didReceiveFrame(c, frame, displayId, profileId, pauseType, videoId);
        });
    }
    void didUpdateNumberOfTracks(video::VideoClient*, const QList<qint32>& displayIds) override
    {
        const QList<qint64> ids(displayIds.begin(), displayIds.end());
        forward([&](MeetingVideoClientDelegate& d, MeetingVideoClient* c) { d.didUpdateNumberOfTracks(c, ids); });
    }
    void videoClientIsConnecting(video::VideoClient*) override
    {
        forward([](MeetingVideoClientDelegate& d, MeetingVideoClient* c) { d.videoClientIsConnecting(c); });
    }
    void videoClientDidConnect(video::VideoClient*, qint32 controlStatus) override
    {
        forward(
            [&](MeetingVideoClientDelegate& d, MeetingVideoClient* c) { d.videoClientDidConnect(c, controlStatus); });
    }
    void videoClientDidFail(video::VideoClient*, qint32 status, qint32 controlStatus) override
    {
        forward([&](MeetingVideoClientDelegate& d, MeetingVideoClient* c) {
            d.videoClientDidFail(c, status, controlStatus);
        });
    }
    void videoClientDidStop(video::VideoClient*) override
    {
        forward([](MeetingVideoClientDelegate& d, MeetingVideoClient* c) { d.videoClientDidStop(c); });
    }
    void cameraSendIsAvailable(video::VideoClient*, bool available) override
    {
        forward([&](MeetingVideoClientDelegate& d, MeetingVideoClient* c) { d.cameraSendIsAvailable(c, available); });
    }

private:
    template <typename Report>
    void forward(Report report)
    {
        // Always called on the main thread (VideoClient posts there), where the adapter and its
        // delegate change.
        const std::shared_ptr<MeetingVideoClient> adapter = m_adapter.lock();
        if (MeetingVideoClientDelegate* delegate = adapter ? adapter->delegate() : nullptr)
            report(*delegate, adapter.get());
    }

    std::weak_ptr<MeetingVideoClient> m_adapter;
};

// Factory

std::shared_ptr<MeetingVideoClient> VideoClientAdapter::Factory::makeClient()
{
    return std::make_shared<VideoClientAdapter>();
}

QList<VideoDevice> VideoClientAdapter::Factory::devices() const
{
    QList<VideoDevice> devices;
    for (const video::VideoDevice& device : video::VideoClient::devices())
        devices.append(toSeam(device));
    if (devices.isEmpty() && testMediaMode())
        devices.append(testMediaCamera());
    return devices;
}

std::optional<VideoDevice> VideoClientAdapter::Factory::currentDevice() const
{
    if (const std::optional<video::VideoDevice> device = video::VideoClient::currentDevice())
        return toSeam(*device);
    if (testMediaMode() && video::VideoClient::deviceCount() == 0)
        return testMediaCamera();
    return std::nullopt;
}

void VideoClientAdapter::Factory::setDevice(const VideoDevice& device)
{
    // The fake capturer is no camera of the library's: choosing it selects the library's default.
    if (device.isEqual(testMediaCamera()))
        video::VideoClient::setDeviceById(std::nullopt, nullptr);
    else
        video::VideoClient::setDevice(fromSeam(device));
}

QString VideoClientAdapter::Factory::savedDeviceId() const
{
    return video::VideoClient::savedDeviceId().value_or(QString());
}

void VideoClientAdapter::Factory::setSavedDeviceId(const std::optional<QString>& identifier)
{
    video::VideoClient::setSavedDeviceId(identifier);
}

void VideoClientAdapter::install()
{
    installFactory(std::make_shared<Factory>());
}

bool VideoClientAdapter::waitForStops(std::chrono::milliseconds limit)
{
    return pendingStops().waitForNone(limit);
}

// Instances

VideoClientAdapter::VideoClientAdapter() : m_client(video::VideoClient::create()) { }

VideoClientAdapter::~VideoClientAdapter()
{
    if (m_running)
        stop();
    else
        m_client->setDelegate(nullptr);
}

void VideoClientAdapter::start(const QString& controlUrl, const proxy_param_s& proxySettings,
                               const QString& stunServerUrl, qint64 callId, const QString& token, bool sending)
{
    if (m_forwarder)
        m_forwarder->clear();
    m_forwarder = std::make_shared<Forwarder>(weak_from_this());
    m_client->setDelegate(m_forwarder);
    // The service of an earlier stop must be gone before this one is made.
    if (pendingStops().any())
        m_client->queue()->async([] {
            if (!pendingStops().waitForNone(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait)))
                KLOG_WARNING("an earlier video session is still stopping; starting anyway");
        });
    m_running = true;
    m_client->start(controlUrl, proxySettings, stunServerUrl, callId, token, sending);
}

void VideoClientAdapter::stop()
{
    // Nothing the client posted before the stop reaches the panel after it.
    if (m_forwarder)
        m_forwarder->clear();
    m_forwarder.reset();
    m_client->setDelegate(nullptr);
    m_running = false;
    pendingStops().add();
    m_client->stop();
    m_client->queue()->async([] { pendingStops().done(); });
}

bool VideoClientAdapter::isActive() const
{
    return m_client->isActive();
}

QString VideoClientAdapter::stateString() const
{
    return m_client->stateString();
}

int VideoClientAdapter::getServiceType() const
{
    return m_client->getServiceType();
}

void VideoClientAdapter::setSending(bool sending)
{
    m_client->setSending(sending);
}

void VideoClientAdapter::setRemotePause(quint32 videoId, bool pause)
{
    m_client->setRemotePause(videoId, pause);
}

void VideoClientAdapter::setCurrentDevice(const VideoDevice& device)
{
    m_client->setCurrentDevice(device.isEqual(testMediaCamera()) ? std::nullopt
                                                                 : std::optional<video::VideoDevice>(fromSeam(device)));
}

void VideoClientAdapter::setHDMode(bool hd)
{
    m_client->setHDMode(hd);
}

void VideoClientAdapter::setDisplayDimension(qint64 displayId, int width, int height)
{
    // Ids beyond the client's range are ignored there; none may wrap into it.
    if (displayId < 0 || displayId > std::numeric_limits<qint32>::max())
        return;
    m_client->setDisplayDimension(static_cast<qint32>(displayId), width, height);
}

} // namespace kivo
