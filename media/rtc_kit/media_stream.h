#pragma once

// Media streams and video tracks, local or remote: a label and its tracks, guarded for the
// application's thread and the signalling thread. A track hands each frame given to it
// (DeliverFrame) to its renderers: SetSize before a renderer's first frame and whenever the size
// changes, nothing while the track is disabled. A local track made from a source is given every
// frame the source captures, from its capturer's thread, until it is destroyed.
//
// Threads: renderers may be added and removed from any thread; frames come on one delivering
// thread at a time. RemoveRenderer returns only when no RenderFrame into that renderer runs (it
// waits for a delivery in progress unless it is called from within one); the renderer list's own
// lock is never held while a renderer is called.

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "media/rtc_kit/i420_frame.h"
#include "media/rtc_kit/peer_connection_interface.h"

namespace webrtc {
inline namespace kivo_kit {

class VideoSource;

class VideoTrack : public VideoTrackInterface {
public:
    explicit VideoTrack(std::string id) : m_id(std::move(id)) { }
    // A local track: the source's frames reach its renderers from now on.
    VideoTrack(std::string id, std::shared_ptr<VideoSource> source);
    ~VideoTrack() override;
    std::string id() const override { return m_id; }
    VideoSourceInterface* GetSource() const override;
    const std::shared_ptr<VideoSource>& video_source() const { return m_source; }
    bool enabled() const override { return m_enabled; }
    bool set_enabled(bool enable) override
    {
        m_enabled = enable;
        return true;
    }
    void AddRenderer(KitVideoRenderer* renderer) override;
    void RemoveRenderer(KitVideoRenderer* renderer) override;

    // Hands the frame to every renderer; false when the track is disabled or has none.
    bool DeliverFrame(const I420VideoFrame& frame);
    bool DeliverFrame(const KitVideoFrame& frame);
    size_t renderer_count() const;

private:
    struct Size {
        int width = 0;
        int height = 0;
    };

    const std::string m_id;
    const std::shared_ptr<VideoSource> m_source;
    std::atomic<bool> m_enabled{true};
    mutable std::mutex m_lock; // the renderer list
    std::map<KitVideoRenderer*, Size> m_renderers;
    std::mutex m_delivering; // held for a whole delivery
    std::atomic<std::thread::id> m_deliverer{};
};

class MediaStream : public MediaStreamInterface {
public:
    explicit MediaStream(std::string label) : m_label(std::move(label)) { }
    std::string label() const override { return m_label; }
    std::vector<std::shared_ptr<VideoTrackInterface>> GetVideoTracks() const override;
    bool AddTrack(std::shared_ptr<VideoTrackInterface> track) override;
    bool RemoveTrack(const std::shared_ptr<VideoTrackInterface>& track) override;
    // The track of that id, or none.
    std::shared_ptr<VideoTrackInterface> FindVideoTrack(const std::string& id) const;

private:
    const std::string m_label;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<VideoTrackInterface>> m_tracks;
};

} // namespace kivo_kit
} // namespace webrtc
