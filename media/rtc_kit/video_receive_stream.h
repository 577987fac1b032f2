#pragma once

// The receive side of one remote SSRC: its RTP payloads (VP8, or the primary block of RED;
// ULPFEC is dropped) into the frame buffer; NACK for every missing packet at once and again each
// max(RTT, 20 ms), 10 tries at most; a key-frame request (PLI, or FIR when the answer offered only
// "ccm fir") when a frame stays incomplete 500 ms, decoding fails, the buffer overflows or the
// stream starts without a key frame, at most one each 500 ms but for a resumed track's, which
// goes at once; the timing of its frames; a decode thread that decodes each decodable frame at
// once, waits until the render delay before the frame's render time (the renderer takes that
// long to show it) and hands the picture to the track. The last two sender reports (distinct
// ones) and the last packet's timestamp and arrival make its sync record.
//
// Threads: RTP and reports come on the network thread, Process on the worker thread, the other
// calls from the signalling thread; one lock guards the state, released before feedback is sent
// and before the track is called. Stop (or destruction) joins the decode thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/rtc_kit/frame_buffer.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/video_timing.h"

namespace cricket {
inline namespace kivo_kit {

// Milliseconds of the kit's steady clock: the time of every arrival and sync record.
int64_t KitTimeMillis();
// The same clock in microseconds.
int64_t KitTimeMicros();

struct SenderReportTime {
    uint32_t ntp_seconds = 0;
    uint32_t ntp_fraction = 0;
    uint32_t rtp_timestamp = 0;
    bool operator==(const SenderReportTime&) const = default;
};

struct ReceiveSyncInfo {
    SenderReportTime latest;
    SenderReportTime previous;
    int64_t last_receive_time_ms = 0;
    uint32_t last_rtp_timestamp = 0;
    VideoTiming::Snapshot timing;
};

class VideoReceiveStream {
public:
    static constexpr int kMaxNackTries = 10;
    static constexpr int kMinNackIntervalMs = 20;
    static constexpr int kKeyFrameWaitMs = 500;

    struct Feedback {
        std::function<void(uint32_t ssrc, const std::vector<uint16_t>& sequences)> nack;
        std::function<void(uint32_t ssrc, bool fir)> key_frame;
    };
    struct Stats {
        uint64_t packets = 0;
        uint64_t bytes = 0; // payload
        uint64_t fec_dropped = 0;
        uint64_t nacks_sent = 0;     // NACK messages
        uint64_t nacked_packets = 0; // requests, tries counted
        uint64_t plis_sent = 0;
        uint64_t firs_sent = 0;
        uint64_t frames_received = 0; // complete and decodable
        uint64_t frames_decoded = 0;
        uint64_t frames_rendered = 0;
        uint64_t decode_failures = 0;
        int width = 0;
        int height = 0;
    };

    // When each stage of a frame ended, for measuring programs (kit clock, milliseconds).
    struct FrameTrace {
        uint32_t timestamp = 0;
        int64_t complete_ms = 0;
        int64_t decode_start_ms = 0;
        int64_t decoded_ms = 0;
        int64_t rendered_ms = 0; // handed to the track
        int64_t render_time_ms = 0;
    };
    using FrameTraceCallback = std::function<void(const FrameTrace&)>;

    VideoReceiveStream(uint32_t ssrc, std::shared_ptr<webrtc::VideoTrack> track, bool fir_only, Feedback feedback);
    ~VideoReceiveStream();

    uint32_t ssrc() const { return m_ssrc; }
    const std::shared_ptr<webrtc::VideoTrack>& track() const { return m_track; }

    void OnRtp(const RtpHeader& header, const uint8_t* packet, int64_t now_ms);
    void OnSenderReport(const SenderInfo& info);
    // Resends NACKs that are due and a key-frame request that waits.
    void Process(int64_t now_ms, int rtt_ms);
    // Drops what is buffered, asks for a key frame at once and starts the decoder afresh.
    bool RemoteTrackResumed();
    // False before a packet came or with fewer than two sender reports.
    bool GetSyncInfo(ReceiveSyncInfo* info) const;
    void SetAvSyncDelay(int ms);
    Stats stats() const;
    VideoTiming& timing() { return m_timing; }
    // Called on the decode thread after each delivered frame; set before frames come.
    void SetFrameTraceCallback(FrameTraceCallback callback) { m_trace = std::move(callback); }
    void Stop();

private:
    void requestKeyFrameLocked(int64_t now_ms, bool at_once);
    void flushFeedback();
    void run();

    const uint32_t m_ssrc;
    const std::shared_ptr<webrtc::VideoTrack> m_track;
    const bool m_firOnly;
    Feedback m_feedback;
    VideoTiming m_timing;
    FrameTraceCallback m_trace;

    mutable std::mutex m_lock;
    std::condition_variable m_wake; // a frame may be decodable, or stop or reset
    std::condition_variable m_hold; // stop or reset only: ends the wait for a render time
    FrameBuffer m_buffer;
    struct NackState {
        int64_t sent_ms = 0;
        int tries = 0;
    };
    std::map<uint16_t, NackState> m_nacks;
    std::vector<uint16_t> m_nackOut; // to send once the lock is released
    bool m_keyOut = false;
    bool m_keyWaiting = false; // asked for within the last 500 ms: sent by Process later
    int64_t m_lastKeyRequestMs = INT64_MIN / 2;
    std::deque<SenderReportTime> m_reports; // newest first, two distinct kept
    bool m_haveRtp = false;
    int64_t m_lastReceiveMs = 0;
    uint32_t m_lastRtpTimestamp = 0;
    bool m_resetDecoder = false;
    Stats m_stats;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kivo_kit
} // namespace cricket
