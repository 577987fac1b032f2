/*
 * Turns the RTP packets of one remote SSRC into decoded pictures for a track, and produces the
 * NACK and key-frame requests that keep them coming. OnRtp puts packets into m_buffer and wakes
 * run, which pops decodable frames, decodes them on its own thread, waits for their hand-over time
 * and delivers them. OnRtp, Process, RemoteTrackResumed and run queue their requests under m_lock
 * in m_nackOut and m_keyOut, and flushFeedback sends them with the lock released. A reset reaches
 * the decoder only through m_resetDecoder, because the decoder lives on the decode thread's stack.
 */
#include "media/rtc_kit/video_receive_stream.h"

#include <algorithm>
#include <chrono>

#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/vp8_decoder.h"
#include "media/rtc_kit/vp8_depacketizer.h"

namespace cricket {
inline namespace kivo_kit {

// Steady, so it never jumps with the wall clock; the cast cuts off fractions, so 1.9 ms reads as
// 1. Its zero is the epoch of steady_clock, which lets run turn such a value back into a
// time_point to wait for.
int64_t KitTimeMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t KitTimeMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

VideoReceiveStream::VideoReceiveStream(uint32_t ssrc, std::shared_ptr<webrtc::VideoTrack> track, bool fir_only,
                                       Feedback feedback)
    : m_ssrc(ssrc), m_track(std::move(track)), m_firOnly(fir_only), m_feedback(std::move(feedback))
{
    // Started in the body, when every member is already initialised, since run uses them at once.
    m_thread = std::thread([this] { run(); });
}

VideoReceiveStream::~VideoReceiveStream()
{
    Stop();
}

void VideoReceiveStream::Stop()
{
    {
        // The flag is set under the lock so that the decode thread cannot test it, find it false
        // and then sleep through the notification.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    // The decode thread may be asleep on either condition, for a frame or for a hand-over time, so
    // both are notified.
    m_wake.notify_all();
    m_hold.notify_all();
    // A call from the decode thread itself, say from within a track's delivery, must not join: a
    // thread cannot wait for its own end. A later Stop finds the thread no longer joinable and
    // does nothing more.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// Call with m_lock held; it only marks the request, and a flushFeedback after the unlock sends it.
// With the last request at 1000, one at 1300 is put off through m_keyWaiting and one at 1500 goes
// out. The first ever passes because m_lastKeyRequestMs starts far in the past, at half of
// INT64_MIN so that the subtraction does not overflow.
void VideoReceiveStream::requestKeyFrameLocked(int64_t now_ms, bool at_once)
{
    if (at_once || now_ms - m_lastKeyRequestMs >= kKeyFrameWaitMs) {
        m_keyOut = true;
        m_keyWaiting = false;
        m_lastKeyRequestMs = now_ms;
    } else {
        m_keyWaiting = true;
    }
}

// Call without m_lock, which it takes itself. The queues are emptied under the lock, so two
// threads flushing at the same time never send one entry twice, and the callbacks run unlocked.
void VideoReceiveStream::flushFeedback()
{
    std::vector<uint16_t> nacks;
    bool key = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        nacks.swap(m_nackOut);
        key = m_keyOut;
        m_keyOut = false;
        if (!nacks.empty()) {
            m_stats.nacks_sent++;
            m_stats.nacked_packets += nacks.size();
        }
        if (key)
            (m_firOnly ? m_stats.firs_sent : m_stats.plis_sent)++;
    }
    if (!nacks.empty() && m_feedback.nack)
        m_feedback.nack(m_ssrc, nacks);
    if (key && m_feedback.key_frame)
        m_feedback.key_frame(m_ssrc, m_firOnly);
}

void VideoReceiveStream::OnRtp(const RtpHeader& header, const uint8_t* packet, int64_t now_ms)
{
    const uint8_t* payload = packet + header.header_length;
    size_t length = header.payload_length;
    int type = header.payload_type;
    if (type == kRedPayloadType) {
        size_t offset = 0;
        // A RED packet that does not parse is left before it is counted or inserted. Otherwise
        // type, payload and length now describe the primary block alone.
        if (!ParseRedPrimary(payload, length, &type, &offset, &length))
            return;
        payload += offset;
    }
    Vp8PayloadInfo info;
    // A packet of the VP8 type whose payload does not parse is treated like one without media.
    // `info` may be read only where vp8 is true.
    const bool vp8 = type == kVp8PayloadType && ParseVp8Payload(payload, length, &info);
    // A frame may have become whole when its end came, a packet came late (a gap filled or a
    // frame's start after its end) or a packet without media joined two frames: the decode thread
    // looks. The newest packet without the marker ends no frame; waking for it would be in vain.
    bool wake = header.marker || !vp8;
    bool feedback = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_haveRtp = true;
        m_lastReceiveMs = now_ms;
        m_lastRtpTimestamp = header.timestamp;
        m_stats.packets++;
        m_stats.bytes += header.payload_length;
        ReceivedPacket received;
        received.sequence = header.sequence;
        received.timestamp = header.timestamp;
        received.marker = header.marker;
        received.arrival_ms = now_ms;
        if (vp8) {
            received.start_of_frame = info.start_of_frame;
            received.key_frame = info.key_frame;
            received.data = m_buffer.SpareData();
            // The payload is copied, so the caller's packet need not outlive this call.
            received.data.assign(payload + info.data_offset, payload + length);
        } else {
            // ULPFEC or anything else: its sequence number is taken and carries no media.
            m_stats.fec_dropped++;
            received.padding = true;
        }
        const FrameBuffer::Insert result = m_buffer.InsertPacket(std::move(received));
        if (result == FrameBuffer::Insert::kOverflow) {
            wake = true;
            // After an overflow the gaps recorded so far are no longer pursued; a key frame is
            // requested in their place, within the 500 ms limit.
            m_nacks.clear();
            requestKeyFrameLocked(now_ms, false);
        } else if (result == FrameBuffer::Insert::kInserted) {
            // Must come before the map is rebuilt below, which would lose the fact that this
            // packet had been asked for and so filled a gap.
            const bool repaired = m_nacks.erase(header.sequence) > 0;
            wake = wake || repaired || !m_buffer.IsNewest(header.sequence);
            const std::vector<uint16_t> missing = m_buffer.Missing();
            if (missing.empty()) {
                m_nacks.clear();
            } else {
                // Rebuilt from what is missing now: known gaps keep their send time and tries, new
                // ones are queued at once as try 1, and filled ones fall away. If 11 is already
                // being asked for and 14 follows 12, the missing are 11 and 13: 11 keeps its state
                // and only 13 is queued.
                std::map<uint16_t, NackState> kept;
                for (uint16_t sequence : missing) {
                    auto known = m_nacks.find(sequence);
                    if (known != m_nacks.end()) {
                        kept.insert(*known);
                    } else {
                        kept[sequence] = {now_ms, 1};
                        m_nackOut.push_back(sequence);
                    }
                }
                m_nacks.swap(kept);
            }
            // A delta frame is starting while the buffer still lacks a key frame to build on, so
            // waiting for more packets would not help.
            if (vp8 && info.start_of_frame && !info.key_frame && m_buffer.NeedsKeyFrame())
                requestKeyFrameLocked(now_ms, false);
        }
        feedback = !m_nackOut.empty() || m_keyOut;
    }
    if (wake)
        m_wake.notify_all();
    if (feedback)
        flushFeedback();
}

void VideoReceiveStream::OnSenderReport(const SenderInfo& info)
{
    // The 64-bit NTP time holds seconds in its upper half and the fraction of a second in its
    // lower half.
    const SenderReportTime report{static_cast<uint32_t>(info.ntp >> 32), static_cast<uint32_t>(info.ntp),
                                  info.rtp_timestamp};
    std::lock_guard<std::mutex> guard(m_lock);
    // A repeated report would make the latest and the previous one and the same.
    if (!m_reports.empty() && m_reports.front() == report)
        return;
    m_reports.push_front(report);
    if (m_reports.size() > 2)
        m_reports.pop_back();
}

void VideoReceiveStream::Process(int64_t now_ms, int rtt_ms)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // With an RTT of 80 ms a gap is asked for again after 80 ms, with one of 5 ms only after
        // 20, so that a resent packet has time to arrive.
        const int interval = std::max(rtt_ms, kMinNackIntervalMs);
        for (auto it = m_nacks.begin(); it != m_nacks.end();) {
            if (now_ms - it->second.sent_ms < interval) {
                ++it;
            } else if (it->second.tries >= kMaxNackTries) {
                it = m_nacks.erase(it);
            } else {
                it->second.tries++;
                it->second.sent_ms = now_ms;
                m_nackOut.push_back(it->first);
                ++it;
            }
        }
        // Stuck: a packet 500 ms old with nothing to decode (frames that merely wait for the
        // decode thread, which waits for a render time, are not stuck).
        const auto oldest = m_buffer.OldestArrival();
        if (oldest && now_ms - *oldest >= kKeyFrameWaitMs && now_ms - m_lastKeyRequestMs >= kKeyFrameWaitMs
            && !m_buffer.HasDecodable())
            requestKeyFrameLocked(now_ms, false);
        else if (m_keyWaiting && now_ms - m_lastKeyRequestMs >= kKeyFrameWaitMs)
            requestKeyFrameLocked(now_ms, false);
    }
    flushFeedback();
}

bool VideoReceiveStream::RemoteTrackResumed()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Buffer, gaps and queued NACKs go together under one lock, so no NACK is left for a
        // packet from before the flush.
        m_buffer.Flush();
        m_nacks.clear();
        m_nackOut.clear();
        // Asked for at once, so that the reset below has no scheduled request left to drop.
        requestKeyFrameLocked(KitTimeMillis(), true);
        m_resetDecoder = true;
        m_timing.Reset();
    }
    m_wake.notify_all();
    // Ends a wait for a hand-over time as well; run then drops the picture it was holding.
    m_hold.notify_all();
    flushFeedback();
    return true;
}

bool VideoReceiveStream::GetSyncInfo(ReceiveSyncInfo* info) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The packet times and timing are filled in before the reports are checked, so a false result
    // may leave `info` partly written.
    if (!m_haveRtp)
        return false;
    info->last_receive_time_ms = m_lastReceiveMs;
    info->last_rtp_timestamp = m_lastRtpTimestamp;
    info->timing = m_timing.snapshot();
    if (m_reports.size() < 2)
        return false;
    info->latest = m_reports[0];
    info->previous = m_reports[1];
    return true;
}

void VideoReceiveStream::SetAvSyncDelay(int ms)
{
    m_timing.SetAvSyncDelay(ms);
}

VideoReceiveStream::Stats VideoReceiveStream::stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stats;
}

void VideoReceiveStream::run()
{
    webrtc::VP8Decoder decoder;
    KitVideoFrame picture; // the decoder's own planes, valid until it decodes again
    EncodedFrame encoded;  // its data buffer serves frame after frame
    EncodedFrame* const frame = &encoded;
    std::unique_lock<std::mutex> guard(m_lock);
    while (true) {
        // The order of the tests matters: PopDecodable takes the frame out of the buffer, so it
        // must run only when neither a stop nor a reset is due, or the frame would be lost.
        m_wake.wait(guard, [&] { return m_stopping || m_resetDecoder || m_buffer.PopDecodable(frame); });
        if (m_stopping)
            return;
        if (m_resetDecoder) {
            m_resetDecoder = false;
            decoder.Reset();
            continue;
        }
        m_stats.frames_received++;
        // Decoding runs unlocked so that packets can go on arriving meanwhile.
        guard.unlock();

        m_timing.IncomingFrame(frame->timestamp, frame->complete_ms);
        const int64_t started = KitTimeMillis();
        const bool decoded = decoder.Decode(frame->data.data(), frame->data.size(), &picture);
        const int64_t now = KitTimeMillis();
        guard.lock();
        if (!decoded) {
            m_stats.decode_failures++;
            // Buffered frames may depend on the one that failed, so all are dropped and the
            // decoder starts afresh.
            m_buffer.Flush();
            m_nacks.clear();
            decoder.Reset();
            requestKeyFrameLocked(now, false);
            // flushFeedback takes m_lock itself, and the mutex is not recursive.
            guard.unlock();
            flushFeedback();
            guard.lock();
            continue;
        }
        m_stats.frames_decoded++;
        m_stats.width = picture.width;
        m_stats.height = picture.height;
        guard.unlock();
        m_timing.DecodeTime(static_cast<int>(now - started));
        const int64_t renderAt = m_timing.RenderTimeMs(frame->timestamp, now);
        // The render delay in the target is the renderer's own time to show a picture: the frame
        // goes to the track that much before its render time, so that it is seen at that time.
        const int64_t handAt = renderAt - VideoTiming::kRenderDelayMs;
        guard.lock();
        // Valid because KitTimeMillis counts from the same steady_clock epoch.
        const auto due = std::chrono::steady_clock::time_point(std::chrono::milliseconds(handAt));
        // A hand-over time already past needs no wait (nor the wait's system call).
        if (std::chrono::steady_clock::now() < due)
            m_hold.wait_until(guard, due, [&] { return m_stopping || m_resetDecoder; });
        if (m_stopping)
            return;
        // The picture predates the reset and is not shown. The flag stays set, so the wait at the
        // top returns at once and the decoder is reset there.
        if (m_resetDecoder)
            continue;
        // The track is called unlocked; the picture's planes stay valid, as only this thread
        // decodes.
        guard.unlock();
        const bool shown = m_track && m_track->DeliverFrame(picture);
        if (m_trace)
            m_trace({frame->timestamp, frame->complete_ms, started, now, KitTimeMillis(), renderAt});
        guard.lock();
        if (shown)
            m_stats.frames_rendered++;
    }
}

} // namespace kivo_kit
} // namespace cricket
