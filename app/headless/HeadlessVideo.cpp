/*
 * Runs one video client for a limited time and reduces its callbacks to a single pass or fail
 * result. The delegate turns each callback into a state number or a frame, and the step keeps the
 * connected flag and the frame counts per display from them. Enough frames, a failure or the timer
 * all lead to stop(), and the result goes out through finish(), either on the client's stop report
 * or, if it never connected, after a pass through the client's queue.
 */
#include "app/headless/HeadlessVideo.h"

#include "media/media_client/video_client/client/VideoClient.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QTimer>

#include <chrono>

namespace kivo {

namespace {

// Used twice: as the count that ends the step and as the interval between the frame count log
// lines.
constexpr int kFramesToSee = 30;
constexpr std::chrono::seconds kAtMost{15};

} // namespace

// Forwards the client's reports to the step while the step exists.
class HeadlessVideoDelegate final : public video::VideoClientDelegate {
public:
    explicit HeadlessVideoDelegate(std::weak_ptr<HeadlessVideo> step) : m_step(std::move(step)) { }

    void didReceiveFrame(video::VideoClient*, const video::VideoClientImage& image, qint32 displayId, quint32 profileId,
                         qint32, quint32 videoId) override
    {
        if (const auto step = m_step.lock())
            step->frame(!image.isNull(), image.width, image.height, displayId, profileId, videoId);
    }
    void didUpdateNumberOfTracks(video::VideoClient*, const QList<qint32>& displayIds) override
    {
        QStringList ids;
        for (qint32 id : displayIds)
            ids << QString::number(id);
        KLOG_INFO("video displays now rendering: %s", qPrintable(ids.join(QLatin1Char(' '))));
    }
    void videoClientIsConnecting(video::VideoClient*) override { report(QStringLiteral("connecting"), 3); }
    void videoClientDidConnect(video::VideoClient*, qint32 controlStatus) override
    {
        report(QStringLiteral("connected (control status %1)").arg(controlStatus), 4);
    }
    void videoClientDidFail(video::VideoClient*, qint32 status, qint32 controlStatus) override
    {
        report(QStringLiteral("failed (status %1, control status %2)").arg(status).arg(controlStatus), 1);
    }
    void videoClientDidStop(video::VideoClient*) override { report(QStringLiteral("stopped"), 6); }
    void cameraSendIsAvailable(video::VideoClient*, bool available) override
    {
        KLOG_INFO("video camera may %sbe sent", available ? "" : "not ");
    }

private:
    // Of the numbers passed here, stateReport() acts on 1 (failed), 4 (connected) and 6 (stopped);
    // 3 is only logged.
    void report(const QString& text, int state)
    {
        if (const auto step = m_step.lock())
            step->stateReport(text, state);
    }

    // Weak because the step owns the delegate through m_delegate; a strong pointer would form a
    // cycle and neither would be freed.
    std::weak_ptr<HeadlessVideo> m_step;
};

HeadlessVideo::HeadlessVideo(QString controlUrl, QString stunServerUrl, qint64 callId, QString token,
                             std::function<void(bool)> done)
    : m_controlUrl(std::move(controlUrl)), m_stunServerUrl(std::move(stunServerUrl)), m_callId(callId),
      m_token(std::move(token)), m_done(std::move(done)), m_limit(std::make_unique<QTimer>())
{
    m_limit->setSingleShot(true);
    // Capturing the bare this is enough, since the step owns the timer and the connection goes
    // with it.
    QObject::connect(m_limit.get(), &QTimer::timeout, [this] { stop("time is up"); });
}

HeadlessVideo::~HeadlessVideo()
{
    if (m_client) {
        // Detached first, so that the stop below sends no reports to a step being destroyed.
        // m_done is not called on this path.
        m_client->setDelegate(nullptr);
        if (!m_stopping)
            m_client->stop();
    }
}

void HeadlessVideo::start()
{
    m_client = video::VideoClient::create();
    // weak_from_this() is empty inside a constructor, so the delegate is made here; the step must
    // already be held by a shared_ptr.
    m_delegate = std::make_shared<HeadlessVideoDelegate>(weak_from_this());
    m_client->setDelegate(m_delegate);
    KLOG_INFO("video: starting on %s (STUN %s)", qPrintable(m_controlUrl),
              m_stunServerUrl.isEmpty() ? "built in" : qPrintable(m_stunServerUrl));
    m_client->start(m_controlUrl, proxy_param_s(), m_stunServerUrl, m_callId, m_token, true);
    // Bounds the time until the stop is requested, not the stop itself, as stop() halts this
    // timer.
    m_limit->start(kAtMost);
}

void HeadlessVideo::stop(const char* why)
{
    if (m_stopping || m_finished || !m_client)
        return;
    // Set before the client is told to stop, because stateReport() takes a stopped report as the
    // end only when this is set.
    m_stopping = true;
    m_limit->stop();
    KLOG_INFO("video: stopping (%s)", why);
    m_client->stop();
    // A client that never started reports no stop: the step ends once the stop ran on its queue.
    if (!m_connected)
        m_client->queue()->async([weak = weak_from_this()] {
            // Back to the main queue, as finish() touches the timer and calls m_done. The step is
            // locked only there, so its last reference cannot be dropped on the client's queue.
            DispatchQueue::main()->async([weak] {
                if (const auto self = weak.lock())
                    self->finish(false);
            });
        });
}

void HeadlessVideo::stateReport(const QString& report, int state)
{
    KLOG_INFO("video state %s", qPrintable(report));
    // A stop that was not asked for is only logged, and the timer still ends the step. The result
    // needs one counted frame of some display, not thirty.
    if (state == 4)
        m_connected = true;
    else if (state == 1)
        stop("the service failed");
    else if (state == 6 && m_stopping)
        finish(m_connected && !m_frames.isEmpty());
}

void HeadlessVideo::frame(bool hasPixels, int width, int height, qint32 displayId, quint32 profileId, quint32 videoId)
{
    if (!hasPixels) {
        KLOG_INFO("video display %d shows nothing now", displayId);
        return;
    }
    // A new display starts at 0, so its first frame gives 1; later lines come at 30, 60 and so on.
    // Frames before the connection count too.
    const int count = ++m_frames[displayId];
    if (count == 1)
        KLOG_INFO("video display %d: first frame %dx%d (profile %u, video %u)", displayId, width, height, profileId,
                  videoId);
    else if (count % kFramesToSee == 0)
        KLOG_INFO("video display %d: %d frames", displayId, count);
    // The preview (display 0) alone does not show that video came through the server.
    if (m_connected && displayId != 0 && count >= kFramesToSee)
        stop("frames came");
}

void HeadlessVideo::finish(bool ok)
{
    // The stopped report and the queued fallback in stop() can both arrive; the first one decides
    // and m_done runs once.
    if (m_finished)
        return;
    m_finished = true;
    m_limit->stop();
    KLOG_INFO("video step %s", ok ? "done" : "failed");
    if (m_done)
        m_done(ok);
}

} // namespace kivo
