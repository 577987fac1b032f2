#pragma once

// A local video source: it runs one capturer (started at 640x480 when it is made) and hands every
// captured frame to its sinks, the local tracks made from it (for their preview renderers) and
// the send paths of the peer connections that send them. The mandatory constraint
// "maxFrameRate" caps the rate it captures at (30 a second without it). SwitchCaptureFormat
// restarts the capturer at the new format in place of the current one; when the capturer refuses
// it, "failed to switch to new format " and the format are logged and the source keeps the old one.
//
// Threads: frames come on the capturer's thread; sinks may be added and removed from any thread.
// RemoveSink returns only when no call into that sink runs (it waits for a delivery in progress
// unless it is called from within one); the sink list's lock is never held while a sink runs.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "media/kit_adaptations/media_constraints.h"
#include "media/rtc_kit/i420_frame.h"
#include "media/rtc_kit/peer_connection_interface.h"
#include "media/rtc_kit/video_capturer.h"

namespace webrtc {
inline namespace kivo_kit {

class VideoSource : public VideoSourceInterface {
public:
    using Sink = std::function<void(const I420VideoFrame&)>;
    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;
    static constexpr int kDefaultFramerate = 30;

    // None without a capturer or when it does not start.
    static std::shared_ptr<VideoSource> Create(std::unique_ptr<cricket::VideoCapturer> capturer,
                                               const MediaConstraintsInterface* constraints);
    VideoSource(std::unique_ptr<cricket::VideoCapturer> capturer, int max_framerate);
    ~VideoSource() override;

    bool SwitchCaptureFormat(const VideoFormat& format) override;
    VideoFormat format() const;
    int max_framerate() const { return m_maxFramerate; }
    // The rate a format is captured at: its own, capped at the source's maximum.
    int FramerateOf(const VideoFormat& format) const;

    // A sink under a key of the caller's (its address); a second one under the same key replaces it.
    void AddSink(const void* key, Sink sink);
    void RemoveSink(const void* key);
    size_t sink_count() const;
    // Stops the capturer; no frame comes after it.
    void Stop();

private:
    bool start(const VideoFormat& format);
    void deliver(const I420VideoFrame& frame);

    const std::unique_ptr<cricket::VideoCapturer> m_capturer;
    const int m_maxFramerate;
    mutable std::mutex m_lock; // the sinks and the format
    std::map<const void*, std::shared_ptr<Sink>> m_sinks;
    VideoFormat m_format;
    std::mutex m_delivering; // held for a whole delivery
    std::atomic<std::thread::id> m_deliverer{};
};

} // namespace kivo_kit
} // namespace webrtc
