#pragma once

// One scripted participant's camera in the fake media server: the fake camera's pattern
// (media/rtc_kit/test_pattern.h) drawn at the largest layer's size, box-scaled to each other
// layer's as a real sender scales, encoded by libvpx (VP8, one encoder per layer at its rate, as
// the video benchmarks' reference encoder is set up) and packetized by the server's own
// packetizer (FakeVp8Packetizer.h) under the layer's SSRC. Frame n of the pattern goes out at n
// frame periods after the source was made, with the RTP timestamp n × 90000 / the frame rate, so
// that a receiver can tell from a picture and its timestamp which frame it is (a frame whose time
// has passed while the thread was busy is left out).
//
// A layer is encoded only while some session receives it; its encoder is made for its first
// receiver (starting with a key frame) and dropped after its last. Every packet goes into each
// receiving session on the media server's forwarding path; about every second each receiver gets
// a sender report of the layer (NTP and RTP time of the same instant, packet and payload byte
// counts). A receiver's PLI or FIR of the layer's SSRC makes its next frame a key frame; its NACK
// is answered from the layer's last 512 packets (older ones are not resent). Feedback from a
// session that does not receive the layer is ignored.
//
// The source runs a thread of its own from its first receiver until it is stopped (or
// destroyed); it waits without receivers. onFeedback is called on the media server's thread with
// the server's lock held and only records the request; the source's thread calls the server only
// without its own lock, so the server's lock always comes first. Every other method may be called
// from any thread. It never logs.

#include "tests/fakes/media_server/FakeMediaServer.h"
#include "tests/fakes/media_server/FakeVp8Packetizer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class RawVp8Encoder;

namespace fakes {

class FakeVideoSource {
public:
    struct Layer {
        uint32_t ssrc = 0;
        int width = 0;
        int height = 0;
        unsigned kbps = 0;
    };
    // What a layer has sent so far.
    struct LayerStats {
        bool encoding = false;       // someone receives it
        uint64_t frames = 0;         // frames encoded
        uint64_t keyFrames = 0;      // of which key frames
        uint64_t keyFramesAsked = 0; // PLIs and FIRs of its receivers
        uint64_t packets = 0;        // RTP packets made (resends not counted)
        uint64_t resent = 0;         // packets resent on a NACK
        uint64_t senderReports = 0;
    };

    // Layers largest first; the frame rate of all.
    FakeVideoSource(FakeMediaServer& media, std::vector<Layer> layers, int framerate);
    ~FakeVideoSource();
    FakeVideoSource(const FakeVideoSource&) = delete;
    FakeVideoSource& operator=(const FakeVideoSource&) = delete;

    // Whether one of the layers has that SSRC; the layers' SSRCs.
    bool sends(uint32_t ssrc) const;
    std::vector<uint32_t> ssrcs() const;
    // The media session receives the layer of that SSRC from now on, or no longer; unknown SSRCs
    // are ignored.
    void setReceiving(uint32_t ssrc, int session, bool receiving);
    // The session receives no layer any more (its client left).
    void removeSession(int session);
    // A client's NACK, PLI or FIR, from the media server's handler.
    void onFeedback(const FakeMediaServer::Feedback& feedback);
    LayerStats stats(uint32_t ssrc) const;
    // Ends the thread; no layer is sent any more.
    void stop();

private:
    struct LayerState;
    struct Resend {
        int session;
        uint32_t ssrc;
        std::vector<uint16_t> sequences;
    };

    void run();
    LayerState* layerOf(uint32_t ssrc);
    const LayerState* layerOf(uint32_t ssrc) const;
    bool anyReceiver() const;
    void sendFrame(int64_t number);
    void resend(const std::vector<Resend>& requests);

    FakeMediaServer& m_media;
    const int m_framerate;
    const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<LayerState>> m_layers;
    std::vector<Resend> m_resends;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace fakes
