/*
 * Hands each frame of a track to that track's renderers and keeps the list of tracks in a stream.
 * Frames enter through DeliverFrame, which notes the new size and copies the renderer list under
 * the list lock, then calls the renderers with only the delivery lock held. RemoveRenderer lets
 * the list lock go before it waits on the delivery lock, so the two are never taken in opposite
 * orders.
 */
#include "media/rtc_kit/media_stream.h"

#include <algorithm>
#include <vector>

#include "media/rtc_kit/video_source.h"

namespace webrtc {
inline namespace kivo_kit {

VideoTrack::VideoTrack(std::string id, std::shared_ptr<VideoSource> source)
    : m_id(std::move(id)), m_source(std::move(source))
{
    // The source gets a raw `this`, which is also the key under which the destructor takes the
    // sink off again.
    if (m_source)
        m_source->AddSink(this, [this](const I420VideoFrame& frame) { DeliverFrame(frame); });
}

VideoTrack::~VideoTrack()
{
    if (m_source)
        m_source->RemoveSink(this);
}

VideoSourceInterface* VideoTrack::GetSource() const
{
    return m_source.get();
}

void VideoTrack::AddRenderer(KitVideoRenderer* renderer)
{
    if (!renderer)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // The 0x0 size matches no frame that DeliverFrame lets through, so the first one brings a
    // SetSize. A renderer already in the list keeps its remembered size.
    m_renderers.emplace(renderer, Size{});
}

void VideoTrack::RemoveRenderer(KitVideoRenderer* renderer)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_renderers.erase(renderer) == 0)
            return;
    }
    // A delivery that took the renderer before it left the list may still be calling it.
    if (m_deliverer.load() != std::this_thread::get_id())
        std::lock_guard<std::mutex> wait(m_delivering);
}

size_t VideoTrack::renderer_count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_renderers.size();
}

bool VideoTrack::DeliverFrame(const I420VideoFrame& frame)
{
    if (frame.IsZeroSize())
        return false;
    return DeliverFrame(KitVideoFrame{frame.width(), frame.height(), frame.buffer(kYPlane), frame.buffer(kUPlane),
                                      frame.buffer(kVPlane), frame.stride(kYPlane), frame.stride(kUPlane),
                                      frame.stride(kVPlane)});
}

bool VideoTrack::DeliverFrame(const KitVideoFrame& frame)
{
    if (!m_enabled || frame.width <= 0 || frame.height <= 0)
        return false;
    std::lock_guard<std::mutex> delivering(m_delivering);
    m_deliverer = std::this_thread::get_id();
    std::vector<std::pair<KitVideoRenderer*, bool>> targets; // renderer, size changed
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [renderer, size] : m_renderers) {
            const bool changed = size.width != frame.width || size.height != frame.height;
            size = {frame.width, frame.height};
            targets.emplace_back(renderer, changed);
        }
    }
    for (const auto& [renderer, changed] : targets) {
        if (changed)
            renderer->SetSize(frame.width, frame.height);
        renderer->RenderFrame(&frame);
    }
    // Cleared while m_delivering is still held: done later, it could wipe the id of the next
    // delivering thread, whose RemoveRenderer from within a callback would then wait for itself.
    m_deliverer = std::thread::id();
    return !targets.empty();
}

std::vector<std::shared_ptr<VideoTrackInterface>> MediaStream::GetVideoTracks() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tracks;
}

std::shared_ptr<VideoTrackInterface> MediaStream::FindVideoTrack(const std::string& id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& track : m_tracks)
        if (track->id() == id)
            return track;
    return nullptr;
}

bool MediaStream::AddTrack(std::shared_ptr<VideoTrackInterface> track)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Compared by pointer, so two track objects with the same id can both be in the stream;
    // FindVideoTrack then gives the earlier one.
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
