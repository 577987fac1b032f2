#pragma once

// The fake media server's media plane for the RTC kit's tests: on 127.0.0.1 (ports chosen by
// the system) an ICE-lite peer that only answers connectivity checks (a full agent in lite mode
// would send checks of its own and hide faults of the client's), and a STUN socket that answers
// binding requests, with or without the RFC 5389 cookie, by a mapped address at a port offset
// (a server-reflexive candidate equal to the host one would be pruned). It reads offers and writes
// answers with its own small code, never the kit's, so that a fault of the kit is not hidden by
// the same code on both ends. Its thread polls both sockets; every method may be called from any
// thread.
//
// Each answer opens a session (numbered from 0). Once a client's check has passed, the session
// speaks SRTP (libsrtp2) with the client's offered key and its own: it records the client's RTP
// per SSRC (sequence numbers, resends, VP8 frames put together by its own depacketizer), its
// sender and receiver reports and BYE; it sends a receiver report every 200 ms (with a scripted
// loss fraction when set), a REMB when set, and NACK, PLI or FIR when asked. A session can be forwarded
// into others: its RTP and sender reports go there re-encrypted, SSRCs kept, with scripted loss,
// delay and jitter on the way; the receiving session's NACK, PLI and FIR go back to the session
// that forwards into it (a resent packet is forwarded too). An answer may announce tracks (SSRC
// blocks with a stream id and a label), and a session can be answered again with other tracks.
// Sources of the server's own (FakeVideoSource.h) send their RTP into sessions on the forwarding
// path (impaired the same way) and hear the sessions' NACK, PLI and FIR through a handler.
//
// Decoding, once set: every frame of every session is decoded by libvpx (FakeLayerDecoder.h) on a
// decoding thread of the server's own, one decoder per session and SSRC, against the fake
// camera's pattern; a frame that came incomplete (or after a frame lost whole) makes the server ask that SSRC for a key frame
// (PLI, at most one per 300 ms per SSRC). The offer's "SIM" group gives each session's simulcast
// SSRCs in order; RTP of an SSRC the offer did not name is counted as foreign.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/media_server/FakeLayerDecoder.h"

namespace fakes {

class FakeMediaServer {
public:
    FakeMediaServer();
    ~FakeMediaServer();
    FakeMediaServer(const FakeMediaServer&) = delete;
    FakeMediaServer& operator=(const FakeMediaServer&) = delete;

    // False when a socket cannot be opened.
    bool start();
    void stop();

    int mediaPort() const { return m_mediaPort; }
    int stunPort() const { return m_stunPort; }
    std::string stunUri() const { return "stun:127.0.0.1:" + std::to_string(m_stunPort); }
    void setStunPortOffset(int offset) { m_stunOffset = offset; }

    // The answer to the client's offer, for a new session; empty when the offer lacks credentials
    // or a key.
    // A track the answer announces: its SSRC block.
    struct AnnouncedTrack {
        uint32_t ssrc = 0;
        std::string stream;
        std::string label;
    };
    struct AnswerOptions {
        std::vector<AnnouncedTrack> tracks;
        bool firOnly = false; // "ccm fir" without "nack" and "nack pli"
    };
    std::string answer(const std::string& offer);
    std::string answer(const std::string& offer, const AnswerOptions& options);
    // The session's answer again, with these tracks; with an offer, the session takes its SSRCs and
    // "SIM" group in place of the earlier offer's.
    std::string answerAgain(int session, const AnswerOptions& options);
    std::string answerAgain(int session, const std::string& offer, const AnswerOptions& options);

    // Checks are verified with this password instead of the one the answers gave.
    void setCheckPassword(const std::string& password);

    // What a session has seen of one SSRC of its client.
    struct SsrcRecord {
        uint64_t packets = 0; // distinct sequence numbers
        uint64_t resent = 0;  // packets whose sequence number came before
        uint16_t highest = 0; // the highest sequence number
        uint64_t gaps = 0;    // new packets whose sequence number was not the highest's next
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint32_t> frameTimestamps;                            // RTP timestamp of each frame
        std::vector<std::chrono::steady_clock::time_point> frameArrivals; // of each frame's last packet
        uint64_t senderReports = 0;
    };
    struct ReportBlockSeen {
        uint32_t ssrc;
        uint8_t fractionLost;
        int32_t cumulativeLost;
        uint32_t highestSequence;
    };
    struct SessionRecord {
        bool connected = false;
        std::map<uint32_t, SsrcRecord> ssrcs;
        uint64_t receiverReports = 0;
        std::vector<ReportBlockSeen> lastBlocks; // of the last report that had blocks
        std::vector<uint32_t> byes;
        std::string cname;
        uint64_t unprotectFailures = 0;
        // Feedback the client sent.
        uint64_t nacks = 0;
        std::vector<uint16_t> nackedSequences;
        uint64_t plis = 0;
        uint64_t firs = 0;
        uint64_t lastRemb = 0;
        uint64_t rembs = 0;
        // What went to the client (after loss), SRTP bytes; and what was forwarded, dropped.
        uint64_t bytesSent = 0;
        uint64_t bytesReceived = 0;
        uint64_t forwardedDropped = 0;
        uint64_t foreignPackets = 0; // RTP of SSRCs the offer did not name
    };
    SessionRecord session(int index) const;
    // How many frames of the SSRC the session has put together (without copying its record).
    size_t framesSeen(int session, uint32_t ssrc) const;
    int sessions() const;

    void setReportedLoss(int session, uint8_t fraction); // 0: none scripted
    void setRemb(int session, uint64_t bitrate);         // 0: none
    void requestResend(int session, uint32_t ssrc, uint16_t sequence);
    void requestKeyFrame(int session, uint32_t ssrc);  // PLI
    void requestFullIntra(int session, uint32_t ssrc); // FIR
    // Forwards `from` into `to` alone; addForward adds `to` to the sessions it forwards into.
    void forward(int from, int to);
    void addForward(int from, int to);
    // On what is forwarded into `to`: a share of RTP packets lost (0 to 1), a delay and a jitter
    // (uniform, 0 to `jitterMs` on top of the delay; packets may then overtake one another).
    void setImpairment(int to, double loss, int delayMs, int jitterMs);
    // Every packet (resends too) of the next `frames` frames forwarded into `to` is dropped.
    void dropFrames(int to, int frames);
    // A sender report of the server's own to the session's client (with the sender's packet and
    // payload byte counts).
    void sendSenderReport(int session, uint32_t ssrc, uint64_t ntp, uint32_t rtpTimestamp, uint32_t packets = 0,
                          uint32_t octets = 0);
    // Plain RTP packets of a source of the server's own into each of the sessions, protected for
    // each, impaired as what is forwarded into it (a resent packet is never lost on the way).
    void sendOwnRtp(const std::vector<int>& sessions, const std::vector<std::vector<uint8_t>>& packets, bool resent);
    // A client's NACK, PLI or FIR as the server read it: the media SSRC it names and, for a NACK,
    // the sequence numbers.
    struct Feedback {
        enum class Kind { Nack, Pli, Fir };
        Kind kind = Kind::Pli;
        int session = -1;
        uint32_t ssrc = 0;
        std::vector<uint16_t> sequences;
    };
    // Called on the server's thread with its lock held, for every NACK, PLI and FIR a client sends
    // (besides their relay to the sessions forwarding into it): it must not call the server.
    using FeedbackHandler = std::function<void(const Feedback&)>;
    void setFeedbackHandler(FeedbackHandler handler);
    // An RTP packet of the server's own (VP8, payload type 100) to the session's client.
    void sendRtp(int session, uint32_t ssrc, uint16_t sequence, uint32_t timestamp, bool marker,
                 const std::vector<uint8_t>& payload);
    // No answer to anything from now on.
    void setSilent(bool silent) { m_silent = silent; }

    // Decodes every frame from now on, comparing pictures with the pattern at this source size and
    // rate (which the RTP timestamps count frames at).
    void setDecoding(int sourceWidth, int sourceHeight, int framerate);
    // From now on only pictures of frames numbered in [from, to) are compared with the pattern.
    void compareOnly(int64_t from, int64_t to);
    // What the decoder of that session's SSRC saw (empty before its first frame).
    FakeLayerDecoder::Stats decoded(int session, uint32_t ssrc) const;
    // How many pictures of that SSRC were decoded and the frame number of the last (-1: none),
    // without copying the record.
    std::pair<size_t, int64_t> decodedSoFar(int session, uint32_t ssrc) const;
    // The key frames the server asked of that SSRC because a frame came incomplete.
    uint64_t keyFramesAsked(int session, uint32_t ssrc) const;
    // Every frame completed so far has been decoded.
    bool decodingDone() const;
    // The SSRCs of the session's offered "SIM" group, in order.
    std::vector<uint32_t> simulcastSsrcs(int session) const;

    int checksAnswered() const { return m_checksAnswered; }
    int checksRefused() const { return m_checksRefused; }
    int nominations() const { return m_nominations; }
    int stunRequests() const { return m_stunRequests; }
    // The client's ICE user fragment from the last offer.
    std::string clientUfrag() const;

private:
    struct Session;

    void run();
    void tick();
    void sendRtcp(Session& session, const std::vector<uint8_t>& packet);
    void onSrtp(Session& session, uint8_t* data, size_t length);
    void onMedia(const uint8_t* data, size_t length, const sockaddr_in& from);
    void onStun(const uint8_t* data, size_t length, const sockaddr_in& from);
    std::string answerText(const Session& session, const AnswerOptions& options) const;
    void forwardRtp(Session& target, int targetIndex, const uint8_t* data, int plain, bool resent);
    void relayFeedback(int from, const uint8_t* packet, size_t size);
    int sessionIndex(const Session& session) const;
    void sendDue();
    void frameDone(int session, uint32_t ssrc, std::vector<uint8_t> frame, uint32_t timestamp, bool complete);
    void decodeLoop();

    struct Delayed {
        std::chrono::steady_clock::time_point due;
        int session;
        std::vector<uint8_t> plain;
    };
    std::vector<Delayed> m_delayed; // with m_lock

    int m_mediaSocket = -1;
    int m_stunSocket = -1;
    int m_mediaPort = 0;
    int m_stunPort = 0;
    std::atomic<int> m_stunOffset{1000};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_checksAnswered{0};
    std::atomic<int> m_checksRefused{0};
    std::atomic<int> m_nominations{0};
    std::atomic<int> m_stunRequests{0};
    std::thread m_thread;

    mutable std::mutex m_lock;
    std::string m_checkPwd; // empty: each session's own
    std::vector<std::unique_ptr<Session>> m_sessions;
    FeedbackHandler m_feedback;

    struct DecodeJob {
        int session;
        uint32_t ssrc;
        std::vector<uint8_t> frame;
        uint32_t timestamp;
        bool complete;
        std::chrono::steady_clock::time_point arrived;
    };
    using LayerKey = std::pair<int, uint32_t>;
    mutable std::mutex m_decodeLock; // the queue and the decoding thread's state
    std::condition_variable m_decodeWake;
    std::deque<DecodeJob> m_decodeQueue;
    bool m_decodeBusy = false;
    bool m_decodeStopping = false;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_sourceFramerate = 0;
    int64_t m_compareFrom = INT64_MIN;
    int64_t m_compareTo = INT64_MAX;
    mutable std::mutex m_decoderLock; // the decoders and their counts; after m_lock, never before it
    std::map<LayerKey, std::unique_ptr<FakeLayerDecoder>> m_decoders;
    std::shared_ptr<FakeLayerDecoder::PatternCache> m_patterns = std::make_shared<FakeLayerDecoder::PatternCache>();
    std::map<LayerKey, uint64_t> m_keyFramesAsked;
    std::map<LayerKey, std::chrono::steady_clock::time_point> m_lastKeyAsked;
    std::thread m_decodeThread;
};

} // namespace fakes
