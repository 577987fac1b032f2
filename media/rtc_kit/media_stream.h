#pragma once

// Local media streams and video tracks: a label and its tracks, guarded for the application's
// thread and the signalling thread.

#include <atomic>
#include <mutex>

#include "media/rtc_kit/peer_connection_interface.h"

namespace webrtc {
inline namespace kivo_kit {

class VideoTrack : public VideoTrackInterface {
public:
    explicit VideoTrack(std::string id) : m_id(std::move(id)) { }
    std::string id() const override { return m_id; }
    bool enabled() const override { return m_enabled; }
    bool set_enabled(bool enable) override
    {
        m_enabled = enable;
        return true;
    }

private:
    const std::string m_id;
    std::atomic<bool> m_enabled{true};
};

class MediaStream : public MediaStreamInterface {
public:
    explicit MediaStream(std::string label) : m_label(std::move(label)) { }
    std::string label() const override { return m_label; }
    std::vector<std::shared_ptr<VideoTrackInterface>> GetVideoTracks() const override;
    bool AddTrack(std::shared_ptr<VideoTrackInterface> track) override;
    bool RemoveTrack(const std::shared_ptr<VideoTrackInterface>& track) override;

private:
    const std::string m_label;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<VideoTrackInterface>> m_tracks;
};

} // namespace kivo_kit
} // namespace webrtc
