/*
 * Connects a capturer to a changing set of sinks. Create builds a source and starts it; start
 * gives the capturer a callback into deliver, which copies the sink list under m_lock and then
 * calls the sinks without that lock. m_delivering is held through a whole delivery, so RemoveSink
 * can wait for one in progress by taking it.
 */
#include "media/rtc_kit/video_source.h"

#include <algorithm>
#include <vector>

#include "media/kit_adaptations/logging.h"

namespace webrtc {
inline namespace kivo_kit {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

} // namespace

std::shared_ptr<VideoSource> VideoSource::Create(std::unique_ptr<cricket::VideoCapturer> capturer,
                                                 const MediaConstraintsInterface* constraints)
{
    if (!capturer)
        return nullptr;
    int framerate = kDefaultFramerate;
    size_t mandatory = 0;
    int asked = 0;
    // Only a mandatory "maxFrameRate" counts, and only a rate above 0.
    if (FindConstraint(constraints, MediaConstraintsInterface::kMaxFrameRate, &asked, &mandatory) && mandatory > 0
        && asked > 0)
        framerate = asked;
    auto source = std::make_shared<VideoSource>(std::move(capturer), framerate);
    VideoFormat format;
    format.width = kDefaultWidth;
    format.height = kDefaultHeight;
    // Whole division: at 30 a second the interval is 33333333 ns, which FramerateOf rounds back to
    // 30.
    format.interval_ns = kNanosPerSecond / framerate;
    if (!source->start(format))
        return nullptr;
    return source;
}

// A maximum of at least 1 keeps the bounds of the clamp in FramerateOf in order; std::clamp is
// undefined when the upper bound is below the lower.
VideoSource::VideoSource(std::unique_ptr<cricket::VideoCapturer> capturer, int max_framerate)
    : m_capturer(std::move(capturer)), m_maxFramerate(std::max(1, max_framerate))
{
}

VideoSource::~VideoSource()
{
    // The capturer's callback holds a bare `this`, and the sinks and locks are destroyed before
    // m_capturer, which is declared first. Capture must therefore end here, while they still
    // exist.
    Stop();
}

int VideoSource::FramerateOf(const VideoFormat& format) const
{
    if (format.interval_ns <= 0)
        return m_maxFramerate;
    // Adding half the interval rounds to the nearest rate: 33333334 ns gives 30, where plain
    // division gives 29. An interval above two seconds rounds to 0 and is raised to 1.
    const int64_t rate = (kNanosPerSecond + format.interval_ns / 2) / format.interval_ns;
    return static_cast<int>(std::clamp<int64_t>(rate, 1, m_maxFramerate));
}

bool VideoSource::start(const VideoFormat& format)
{
    if (!m_capturer
        || !m_capturer->Start(format.width, format.height, FramerateOf(format),
                              [this](const I420VideoFrame& frame) { deliver(frame); }))
        return false;
    // Stored after the capturer has accepted it, so a refused format leaves the previous one for
    // SwitchCaptureFormat to fall back on.
    std::lock_guard<std::mutex> guard(m_lock);
    m_format = format;
    return true;
}

bool VideoSource::SwitchCaptureFormat(const VideoFormat& format)
{
    if (start(format))
        return true;
    RTC_LOG(LS_ERROR) << "failed to switch to new format " << format.width << "x" << format.height << "x"
                      << (format.interval_ns > 0 ? kNanosPerSecond / format.interval_ns : 0) << " fourcc "
                      << format.fourcc;
    // The capturer may have stopped on the way: the kept format runs again.
    if (m_capturer && !m_capturer->IsRunning())
        start(this->format());
    return false;
}

VideoFormat VideoSource::format() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_format;
}

void VideoSource::AddSink(const void* key, Sink sink)
{
    if (!key || !sink)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Shared ownership lets a delivery go on calling its copy after the map entry is erased or
    // replaced.
    m_sinks[key] = std::make_shared<Sink>(std::move(sink));
}

void VideoSource::RemoveSink(const void* key)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_sinks.erase(key) == 0)
            return;
    }
    // A delivery that took the sink before it left the list may still be calling it.
    if (m_deliverer.load() != std::this_thread::get_id())
        std::lock_guard<std::mutex> wait(m_delivering);
}

size_t VideoSource::sink_count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks.size();
}

void VideoSource::Stop()
{
    if (m_capturer)
        m_capturer->Stop();
}

void VideoSource::deliver(const I420VideoFrame& frame)
{
    std::lock_guard<std::mutex> delivering(m_delivering);
    // Lets RemoveSink see that it was called from inside a sink; waiting for m_delivering there
    // would make this thread wait for itself.
    m_deliverer = std::this_thread::get_id();
    // With a copy, a sink may add or remove sinks while it runs. One that is removed by an earlier
    // sink in the same delivery still gets this frame.
    std::vector<std::shared_ptr<Sink>> sinks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [key, sink] : m_sinks)
            sinks.push_back(sink);
    }
    for (const auto& sink : sinks)
        (*sink)(frame);
    m_deliverer = std::thread::id();
}

} // namespace kivo_kit
} // namespace webrtc
