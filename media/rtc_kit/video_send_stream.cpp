/*
 * Takes frames from a video source, fits them to the codec's size and rate and encodes them on a
 * thread of its own. OnFrame leaves the adapted frame in m_pending, run takes it and calls the
 * encoder, and the encoder reports back through Encoded, which finds the SSRC and calls the sink.
 * m_lock guards the state and m_encoderLock the encoding and reconfiguring. Where both are needed
 * m_encoderLock comes first, so never wait for it while holding m_lock.
 */
#include "media/rtc_kit/video_send_stream.h"

#include <algorithm>
#include <cstring>

#include "media/rtc_kit/video_receive_stream.h"

namespace cricket {
inline namespace kivo_kit {

namespace {

// Black in limited-range I420.
void paintBlack(webrtc::I420VideoFrame* frame)
{
    // Chroma rows round up: a height of 5 has 3. The fills cover whole strides, padding included.
    const size_t half = static_cast<size_t>(frame->height() + 1) / 2;
    std::memset(frame->buffer(webrtc::kYPlane), 16,
                static_cast<size_t>(frame->stride(webrtc::kYPlane)) * static_cast<size_t>(frame->height()));
    std::memset(frame->buffer(webrtc::kUPlane), 128, static_cast<size_t>(frame->stride(webrtc::kUPlane)) * half);
    std::memset(frame->buffer(webrtc::kVPlane), 128, static_cast<size_t>(frame->stride(webrtc::kVPlane)) * half);
}

} // namespace

VideoSendStream::VideoSendStream(FrameSink sink, webrtc::VCMGenericEncoder::EncoderFactory factory, Clock clock)
    : m_sink(std::move(sink)), m_clock(clock ? std::move(clock) : Clock(KitTimeMillis)),
      m_encoder(std::move(factory), nullptr, false)
{
    m_encoder.RegisterEncodeCompleteCallback(this);
    // The encoder thread starts last, once the callback is registered, and sleeps until a frame is
    // pending.
    m_thread = std::thread([this] { run(); });
}

VideoSendStream::~VideoSendStream()
{
    Stop();
}

bool VideoSendStream::Configure(const webrtc::VideoCodec& codec, const std::vector<uint32_t>& ssrcs)
{
    // No simulcast streams means one plain stream. Too few SSRCs or a zero size returns before
    // anything changes, so an earlier configuration stays in force; a refusal by the encoder
    // instead leaves the stream unconfigured, and OnFrame then ignores frames.
    const size_t streams = codec.numberOfSimulcastStreams == 0 ? 1 : codec.numberOfSimulcastStreams;
    if (ssrcs.size() < streams || codec.width == 0 || codec.height == 0)
        return false;
    const std::unique_lock<std::mutex> encoding = lockEncoder();
    const bool ok = m_encoder.InitEncode(codec, static_cast<int32_t>(std::thread::hardware_concurrency()), 1200) == 0
        && m_encoder.RegisterEncodeCompleteCallback(this) == 0;
    // Taken while the encoder is still held, so no frame is encoded with the new codec and the old
    // SSRCs.
    std::lock_guard<std::mutex> guard(m_lock);
    m_configured = ok;
    m_codecText = ok ? webrtc::DescribeCodec(codec) : std::string();
    // The full list is kept for IsConfiguredAs, while m_ssrcs holds just one per stream: with 3
    // streams and 6 SSRCs given, the first 3.
    m_givenSsrcs = ssrcs;
    m_ssrcs.assign(ssrcs.begin(), ssrcs.begin() + static_cast<long>(streams));
    m_width = codec.width;
    m_height = codec.height;
    m_framerate = codec.maxFramerate;
    m_keyWanted.assign(streams, false);
    // A waiting frame was adapted to the old size. m_lastStamp is kept, so a later change of
    // source can still continue the timestamps.
    m_pending.reset();
    m_lastAcceptedMs.reset();
    if (ok)
        m_adapted.CreateEmptyFrame(m_width, m_height, m_width, (m_width + 1) / 2, (m_width + 1) / 2);
    return ok;
}

void VideoSendStream::SetEnabled(bool enabled)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_enabled = enabled;
}

void VideoSendStream::SetStreamsEnabled(const std::map<int, bool>& enabled)
{
    m_encoder.SetSimulcastStreamsEnabled(enabled);
}

void VideoSendStream::SetRates(uint32_t bitrate_bps, uint32_t framerate)
{
    const std::unique_lock<std::mutex> encoding = lockEncoder();
    m_encoder.SetRates(bitrate_bps, framerate);
}

void VideoSendStream::SetTargetBitrate(uint32_t bitrate_bps)
{
    uint32_t framerate = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_configured)
            return;
        // Copied out so that m_lock is free again before SetRates, whose lockEncoder takes it.
        framerate = static_cast<uint32_t>(m_framerate);
    }
    SetRates(bitrate_bps, framerate);
}

bool VideoSendStream::IsConfiguredAs(const webrtc::VideoCodec& codec, const std::vector<uint32_t>& ssrcs) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_configured && m_givenSsrcs == ssrcs && m_codecText == webrtc::DescribeCodec(codec);
}

void VideoSendStream::RequestKeyFrame(uint32_t ssrc)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_ssrcs.size(); ++i) {
        if (m_ssrcs[i] != ssrc)
            continue;
        const int64_t now = m_clock();
        auto last = m_lastKeyRequestMs.find(ssrc);
        // A request too soon is dropped, not put off: after one at 1000, one at 1200 is ignored
        // and one at 1300 counts. An unknown SSRC matches nothing and has no effect.
        if (last != m_lastKeyRequestMs.end() && now - last->second < kMinKeyFrameIntervalMs)
            return;
        m_lastKeyRequestMs[ssrc] = now;
        m_keyWanted[i] = true;
        return;
    }
}

void VideoSendStream::SourceChanged()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sourceChanged = true;
}

void VideoSendStream::OnFrame(const webrtc::I420VideoFrame& frame)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stats.frames_in++;
    if (!m_configured || m_stopping)
        return;
    // Frames closer together than three quarters of the codec's frame interval are dropped.
    const int64_t at = frame.render_time_ms();
    // The gap runs from the last accepted frame. At 30 frames a second, 24 ms gives 24 * 4 * 30 =
    // 2880 and the frame is dropped; 25 ms gives 3000 and it is kept.
    if (m_framerate > 0 && m_lastAcceptedMs && (at - *m_lastAcceptedMs) * 4 * m_framerate < 3000) {
        m_stats.frames_dropped_by_rate++;
        return;
    }
    m_lastAcceptedMs = at;
    if (m_sourceChanged && m_lastStamp) {
        // 90 kHz: as far on from the last frame sent as this one was captured after it, and at
        // least one frame interval.
        const int64_t interval = m_framerate > 0 ? 90000 / m_framerate : 1;
        const int64_t ticks = std::max<int64_t>(interval, (at - m_lastStamp->second) * 90);
        // Say the last stamp was 900000 at 5000 ms and the new source starts with stamp 0 at 5040
        // ms: ticks are max(3000, 3600) = 3600, so the offset and the new stamp are 903600.
        // Unsigned arithmetic wraps, so a source with higher stamps works too.
        m_stampOffset = m_lastStamp->first + static_cast<uint32_t>(ticks) - frame.timestamp();
    }
    m_sourceChanged = false;
    const uint32_t stamp = frame.timestamp() + m_stampOffset;
    m_lastStamp = {stamp, at};
    // The black picture is painted into m_adapted at the codec's size, so a disabled track keeps
    // its frame rate and timestamps.
    if (!m_enabled)
        paintBlack(&m_adapted);
    else if (frame.width() == m_width && frame.height() == m_height)
        m_adapted = frame;
    else if (!ScaleCentre(frame, &m_adapted))
        return;
    // Set on every path, because m_adapted is reused and a black picture would otherwise carry an
    // earlier frame's times; a copied frame needs the shifted stamp.
    m_adapted.set_timestamp(stamp);
    m_adapted.set_ntp_time_ms(frame.ntp_time_ms());
    m_adapted.set_render_time_ms(frame.render_time_ms());
    m_adapted.set_rotation(frame.rotation());
    if (m_pending)
        m_stats.frames_replaced++;
    m_pending = m_adapted;
    m_wake.notify_one();
}

void VideoSendStream::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The encoder thread tests this before a pending frame, so a frame still waiting is not
        // encoded.
        m_stopping = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

VideoSendStream::Stats VideoSendStream::stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stats;
}

void VideoSendStream::run()
{
    for (;;) {
        webrtc::I420VideoFrame frame;
        std::vector<webrtc::FrameType> types;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // A caller waiting for the encoder has it first: the lock alone would go back to this
            // thread, which takes it again at once while frames keep coming.
            m_wake.wait(guard, [this] { return m_stopping || (m_pending && m_encoderWanted == 0); });
            if (m_stopping)
                return;
            frame = std::move(*m_pending);
            m_pending.reset();
            // Entry i is for simulcast stream i. The wishes live outside the frame, so they
            // survive its replacement by a newer one; one that comes during Encode applies to the
            // next frame.
            for (size_t i = 0; i < m_keyWanted.size(); ++i) {
                types.push_back(m_keyWanted[i] ? webrtc::kKeyFrame : webrtc::kDeltaFrame);
                m_keyWanted[i] = false;
            }
        }
        {
            // m_lock is free by now, so OnFrame does not wait for the encoding.
            std::lock_guard<std::mutex> encoding(m_encoderLock);
            m_encoder.Encode(frame, nullptr, types);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_stats.frames_encoded++;
    }
}

std::unique_lock<std::mutex> VideoSendStream::lockEncoder()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // While the count is above zero the encoder thread takes no new frame, so the caller waits
        // for at most the one in progress. It is a count because several callers may wait at once.
        ++m_encoderWanted;
    }
    std::unique_lock<std::mutex> encoding(m_encoderLock);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_encoderWanted;
        // The encoder thread may have a frame pending and be asleep only because of the count; it
        // then waits on m_encoderLock until the caller lets go.
        m_wake.notify_one();
    }
    return encoding;
}

int32_t VideoSendStream::Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info)
{
    uint32_t ssrc = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Without codec information the frame belongs to stream 0. A negative index turns into a
        // huge one in the cast and fails the range check.
        const size_t index = info ? static_cast<size_t>(info->simulcastIdx) : 0;
        if (index >= m_ssrcs.size())
            return -1;
        ssrc = m_ssrcs[index];
    }
    // Called without m_lock, so the sink may request a key frame. It runs inside Encode with
    // m_encoderLock held, so it must not call Configure or SetRates.
    if (m_sink)
        m_sink(ssrc, image.buffer, image.length, image.timeStamp, image.frameType == webrtc::kKeyFrame);
    return 0;
}

} // namespace kivo_kit
} // namespace cricket
