#include "media/rtc_kit/media_stream.h"

#include <algorithm>

namespace webrtc {
inline namespace kivo_kit {

std::vector<std::shared_ptr<VideoTrackInterface>> MediaStream::GetVideoTracks() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tracks;
}

bool MediaStream::AddTrack(std::shared_ptr<VideoTrackInterface> track)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!track || std::find(m_tracks.begin(), m_tracks.end(), track) != m_tracks.end())
        return false;
    m_tracks.push_back(std::move(track));
    return true;
}

bool MediaStream::RemoveTrack(const std::shared_ptr<VideoTrackInterface>& track)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = std::find(m_tracks.begin(), m_tracks.end(), track);
    if (found == m_tracks.end())
        return false;
    m_tracks.erase(found);
    return true;
}

} // namespace kivo_kit
} // namespace webrtc
