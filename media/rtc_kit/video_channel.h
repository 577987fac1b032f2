#pragma once

// The video channel of a peer connection: RTP and RTCP over the ICE transport with SRTP. It
// packetizes frames (RFC 7741) per sending SSRC, paces them at 2.5 times the send estimate (every
// 5 ms while packets wait, idle otherwise), keeps
// the last 600 packets of each SSRC to resend on NACK, sends a compound report each second (SR,
// or RR when not sending, with report blocks for the remote SSRCs, then SDES) and a BYE when
// stopped; it reads the peer's reports, NACK, PLI, FIR and REMB, and feeds the send estimate from
// reports' loss and REMB.
//
// Receiving: RTP of the SSRCs the answer announced goes to their receive streams; RTP of any
// other SSRC is dropped and counted before it is unprotected (its SSRC is in the clear), so SRTP
// neither spends time nor keeps state on SSRCs a peer makes up. RTCP is taken from any sender
// SSRC, as the server sends it from SSRCs it never announces (its own reports and feedback, the
// feedback of other receivers it relays): SRTP keeps the state of the streams' SSRCs and of the
// RTCP senders heard last (srtp_session.h). Sender reports of the streams go to them; the
// streams' NACK, PLI and FIR go out at once, their timers run every 20 ms on the worker thread
// while there are streams, and the receive estimate of all of them goes out as REMB with each
// compound report. Dropped RTP is logged as a count, at 1, 2, 4, 8, … packets.
//
// Threads: frames may come from any thread; received packets come on the network thread; the
// pacer and the reports run on the worker thread. One lock guards the state; the sending function
// and the key-frame callback are called with it released. Stop before destruction. The packets a
// pace step lets go are protected together and handed to the sending function in one call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/rtc_kit/ice_transport.h"
#include "media/rtc_kit/receive_side_estimate.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/send_side_estimate.h"
#include "media/rtc_kit/srtp_session.h"
#include "media/rtc_kit/thread.h"
#include "media/rtc_kit/video_receive_stream.h"

namespace cricket {
inline namespace kivo_kit {

class VideoChannel {
public:
    // Sends the packets in order; answers how many went out.
    using SendFunction = std::function<size_t(const IcePacket* packets, size_t count)>;
    struct Stats {
        uint64_t packets_sent = 0;
        uint64_t bytes_sent = 0;
        uint64_t packets_resent = 0;
        uint64_t reports_sent = 0;
        uint64_t receiver_reports_received = 0;
        uint64_t sender_reports_received = 0;
        uint64_t nacks_received = 0;
        uint64_t key_frame_requests = 0;
        uint64_t rtp_received = 0;
        uint64_t unprotect_failures = 0;
        uint8_t last_fraction_lost = 0;
        uint64_t rtp_unknown_ssrc = 0; // dropped before unprotecting: no receive stream has the SSRC
        uint64_t srtp_bytes_sent = 0;  // RTP and RTCP as they went on the wire
        uint64_t srtp_bytes_received = 0;
        uint64_t rembs_sent = 0;
        uint64_t bytes_resent = 0;
    };
    // One sending SSRC as the reports tell it.
    struct SendSsrcStats {
        uint32_t packets = 0;
        uint32_t octets = 0;
        uint64_t frames = 0;
        bool reported = false; // a report block on it came
        uint8_t fraction_lost = 0;
        int32_t cumulative_lost = 0;
    };
    // One receiving SSRC.
    struct ReceiveSsrcStats {
        uint64_t packets = 0;
        int64_t lost = 0;
        uint8_t fraction_lost = 0; // of the last report sent
        uint32_t jitter = 0;
    };
    static constexpr size_t kHistoryPackets = 600;
    static constexpr int kReportIntervalMs = 1000;

    VideoChannel(std::shared_ptr<rtc::Thread> worker, SendFunction send, SrtpSession* send_srtp, SrtpSession* recv_srtp,
                 uint32_t report_ssrc, std::string cname);
    ~VideoChannel();

    void SetSendSsrcs(const std::vector<uint32_t>& ssrcs);
    void SetSendBitrateCap(uint64_t bps);
    // Called on the network thread with the SSRC whose layer wants a key frame.
    void SetKeyFrameRequestCallback(std::function<void(uint32_t)> callback);
    void Start();
    // With `bye`, a last compound report ends with BYE for our SSRCs.
    void Stop(bool bye);

    // One encoded VP8 frame of `ssrc`, stamped in 90 kHz units.
    void SendFrame(uint32_t ssrc, const uint8_t* frame, size_t length, uint32_t rtp_timestamp);
    void OnPacket(const uint8_t* data, size_t length);

    // The receive streams by SSRC; RTP of any other SSRC is dropped. Streams left out are stopped.
    void SetReceiveStreams(std::map<uint32_t, std::shared_ptr<VideoReceiveStream>> streams);
    std::shared_ptr<VideoReceiveStream> receive_stream(uint32_t ssrc) const;
    // Feedback on a remote SSRC, sent at once (any thread).
    void SendNack(uint32_t ssrc, const std::vector<uint16_t>& sequences);
    void SendKeyFrameRequest(uint32_t ssrc, bool fir);

    uint64_t send_estimate() const;
    uint64_t send_bitrate_cap() const;
    uint64_t receive_estimate() const;
    int rtt_ms() const;
    // How long the packets waiting in the pacer take to go at its rate.
    int bucket_delay_ms() const;
    Stats stats() const;
    std::map<uint32_t, SendSsrcStats> send_ssrc_stats() const;
    std::map<uint32_t, ReceiveSsrcStats> receive_ssrc_stats() const;

private:
    struct Outgoing {
        uint32_t ssrc;
        uint16_t sequence;
        uint32_t timestamp;
        uint64_t ntp;
        uint32_t packets;
        uint32_t octets;
        bool started;
        uint16_t pictureId;
        std::map<uint16_t, std::shared_ptr<const Buffer>> history; // shared with the queue
        std::deque<uint16_t> order;
        uint64_t frames = 0;
        bool reported = false;
        uint8_t fractionLost = 0;
        int32_t cumulativeLost = 0;
    };
    struct Incoming {
        bool started = false; // an SR may come before the first packet
        uint16_t baseSequence = 0;
        uint16_t maxSequence = 0;
        uint32_t cycles = 0;
        uint64_t received = 0;
        uint64_t expectedPrior = 0;
        uint64_t receivedPrior = 0;
        double jitter = 0;
        int64_t lastTransit = 0;
        bool haveTransit = false;
        uint32_t lastSr = 0;
        std::chrono::steady_clock::time_point lastSrAt{};
        uint8_t lastFraction = 0;
        int64_t lastLost = 0;
    };

    void onRtp(uint8_t* data, size_t length);
    void onRtcp(uint8_t* data, size_t length);
    void countRtpLocked(const RtpHeader& header, size_t length, int64_t now);
    void countFailure();     // a packet that did not unprotect or parse
    void countUnknownSsrc(); // RTP of an SSRC no receive stream has
    // Queues the frame's packets; true when the pacer must be woken.
    bool queueFrame(uint32_t ssrc, const uint8_t* frame, size_t length, uint32_t rtp_timestamp);
    void pace();
    void report(bool bye);
    void reportStep();
    void receiveStep();
    void sendFeedback(const RtcpWriter& writer);
    std::vector<ReportBlock> reportBlocksLocked();
    bool protectAndSend(const Buffer& packet, bool rtcp);
    void schedule(unsigned ms, void (VideoChannel::*step)());

    std::shared_ptr<rtc::Thread> m_worker;
    SendFunction m_send;
    std::vector<uint8_t> m_paceBuffer; // the pacer's protected packets: the worker's own, no lock
    SrtpSession* m_sendSrtp;
    SrtpSession* m_recvSrtp;
    const uint32_t m_reportSsrc;
    const std::string m_cname;

    mutable std::mutex m_lock;
    // While it lives, scheduled steps run; made with m_running set, dropped on the worker when
    // stopped. Steps are scheduled from other threads too (a frame from the encoder's).
    std::shared_ptr<bool> m_alive;
    std::map<uint32_t, Outgoing> m_outgoing;
    std::map<uint32_t, Incoming> m_incoming;
    std::deque<std::shared_ptr<const Buffer>> m_queue;
    double m_budgetBytes = 0;
    std::chrono::steady_clock::time_point m_lastPace{};
    SendSideEstimate m_estimate;
    ReceiveSideEstimate m_receiveEstimate;
    std::map<uint32_t, std::shared_ptr<VideoReceiveStream>> m_streams;
    bool m_receiving = false; // a receive step is due
    std::atomic<uint64_t> m_srtpSent{0};
    std::atomic<uint64_t> m_srtpReceived{0};
    int m_rttMs = 0;
    uint8_t m_firSequence = 0;
    uint64_t m_capBps = SendSideEstimate::kDefaultCap;
    std::function<void(uint32_t)> m_keyFrameRequest;
    Stats m_stats;
    bool m_running = false;
    bool m_pacing = false; // a pace step is due; none while the queue is empty
};

} // namespace kivo_kit
} // namespace cricket
