// Glass-to-glass latency of the kit's video: the fake camera (640x480 at 15 frames a second) into
// peer A, encoded as 640x480 + 160x120, paced and sent to the fake media server, forwarded to peer
// B as two tracks, put together, decoded and rendered there. For each layer: capture to the
// renderer's RenderFrame at B (mean, p95), its stages (encode: capture to the encoded frame; pacer
// and network: to the frame complete at B; frame buffer: to the decode's start; decode; render
// wait: to the renderer) and the floor (the frame's encode + decode). Run unimpaired, then with 2 %
// of the forwarded packets lost and 30 ms of jitter.
//
//   rtc_latency_bench [--seconds=N]   (N: 10 a run by default)

#include "media/kit_adaptations/generic_encoder.h"
#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "media/rtc_kit/video_send_stream.h"
#include "media/rtc_kit/vp8_encoder.h"
#include "tests/fakes/media_server/FakeMediaServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using webrtc::PeerConnectionInterface;

// Polls instead of waiting on a signal, so the condition must take whatever lock it needs itself
// and let it go before the 5 ms sleep. It is tried before the deadline is looked at, so it runs at
// least once whatever the bound.
template <typename Condition>
bool within(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(15))
{
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One object serves as all three observers of a peer. The callbacks write the fields under lock,
// and Peer::connect polls them under the same lock.
class Observer : public webrtc::PeerConnectionObserver,
                 public webrtc::CreateSessionDescriptionObserver,
                 public webrtc::SetSessionDescriptionObserver {
public:
    void OnAddStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override
    {
        std::lock_guard<std::mutex> guard(lock);
        streams.push_back(stream);
    }
    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Once true it stays true: a poll comes only about every 5 ms and could miss a state that
        // is soon left for another.
        completed = completed || state == PeerConnectionInterface::kIceConnectionCompleted;
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override
    {
        std::lock_guard<std::mutex> guard(lock);
        gathered = gathered || state == PeerConnectionInterface::kIceGatheringComplete;
    }
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Takes ownership of desc; connect later releases it into SetLocalDescription.
        created.reset(desc);
    }
    std::mutex lock;
    std::unique_ptr<webrtc::SessionDescriptionInterface> created;
    std::vector<std::shared_ptr<webrtc::MediaStreamInterface>> streams;
    bool gathered = false;
    bool completed = false;
};

struct Peer {
    // The camera peer adds a local video track and asks for two simulcast layers, which is where
    // the two SSRCs that runOnce insists on come from. The other peer adds no track and offers to
    // receive video.
    explicit Peer(fakes::FakeMediaServer& server, bool camera)
    {
        handle = webrtc::CreatePeerConnectionFactory(0);
        auto* factory = static_cast<webrtc::PeerConnectionFactory*>(handle.get());
        factory->SetOptions({{"127.0.0.1"}});
        observer = std::make_shared<Observer>();
        pc = factory->CreatePeerConnection({{server.stunUri(), "", ""}}, nullptr, observer.get());
        if (camera) {
            auto stream = factory->CreateLocalMediaStream("stream");
            stream->AddTrack(factory->CreateVideoTrack("video_cameralabel"));
            pc->AddStream(stream);
            options.num_simulcast_layers = 2;
        } else {
            options.offer_to_receive_video = 1;
        }
    }
    ~Peer() { pc->Close(); }
    // Runs the whole offer and answer exchange and returns once ICE has completed. Each of the
    // three waits has its own 15 s bound, so a failing connect can take up to about 45 s. False
    // means a wait ran out or the server's answer did not parse.
    bool connect(fakes::FakeMediaServer& server, const fakes::FakeMediaServer::AnswerOptions& answer)
    {
        pc->CreateOffer(observer, options);
        if (!within([&] {
                std::lock_guard<std::mutex> guard(observer->lock);
                return observer->created != nullptr;
            }))
            return false;
        {
            std::lock_guard<std::mutex> guard(observer->lock);
            // The description's ownership passes to the call, leaving created null. The observer's
            // lock is held meanwhile and std::mutex is not recursive, so no callback that takes it
            // may run on this thread inside the call.
            pc->SetLocalDescription(observer, observer->created.release());
        }
        if (!within([&] {
                std::lock_guard<std::mutex> guard(observer->lock);
                return observer->gathered;
            }))
            return false;
        std::string text;
        // The text is made after gathering has finished, so that the offer given to the server can
        // carry the gathered candidates.
        pc->local_description()->ToString(&text);
        webrtc::SdpParseError error;
        auto description = webrtc::CreateSessionDescription("answer", server.answer(text, answer), &error);
        if (!description)
            return false;
        pc->SetRemoteDescription(observer, description.release());
        return within([&] {
            std::lock_guard<std::mutex> guard(observer->lock);
            return observer->completed;
        });
    }
    std::shared_ptr<cricket::VideoChannel> channel()
    {
        return static_cast<webrtc::PeerConnection*>(pc.get())->video_channel();
    }

    // Members are destroyed in reverse order: pc goes before the observer, to which it was given a
    // raw pointer, and before the factory's handle.
    std::shared_ptr<webrtc::PeerConnectionFactoryInterface> handle;
    std::shared_ptr<Observer> observer;
    std::shared_ptr<PeerConnectionInterface> pc;
    webrtc::RTCOfferAnswerOptions options;
};

// Per layer and RTP timestamp, when each stage ended.
struct Stamps {
    // Both are read from cricket::KitTimeMillis and are subtracted from and by the trace's times,
    // so the trace must use the same clock.
    int64_t captured = 0;
    int64_t encoded = 0;
    cricket::VideoReceiveStream::FrameTrace trace;
};

// Filled from the capture, encoder and trace callbacks, all under lock. The RTP timestamp is the
// key that joins the three, so it must pass unchanged from the captured frame through the encoder
// to the receiver. Both layers of a frame share one captured entry.
struct Log {
    std::mutex lock;
    std::map<uint32_t, int64_t> captured;                    // by RTP timestamp
    std::map<uint32_t, std::map<uint32_t, int64_t>> encoded; // by SSRC, RTP timestamp
    std::map<uint32_t, std::vector<Stamps>> frames;          // by SSRC: the rendered frames
};

struct Figures {
    double mean = 0;
    double p95 = 0;
};

// Takes a copy because it sorts it. An empty list gives zeros, not a division by zero.
Figures figuresOf(std::vector<double> values)
{
    Figures f;
    if (values.empty())
        return f;
    for (double v : values)
        f.mean += v;
    f.mean /= double(values.size());
    std::sort(values.begin(), values.end());
    // The nearest rank: for 150 values, 0.95 * 149 + 0.5 = 142.05, so index 142 is taken, the
    // 143rd smallest. The min keeps the index inside the list.
    f.p95 = values[std::min(values.size() - 1, size_t(0.95 * double(values.size() - 1) + 0.5))];
    return f;
}

// Sets up a server and two peers of its own, so nothing carries over from one run to the next.
// False means the setup failed; a run in which no frame was rendered still returns true and prints
// zeros.
bool runOnce(const char* title, double loss, int jitterMs, int seconds)
{
    fakes::FakeMediaServer server;
    if (!server.start())
        return false;
    Peer a(server, true);
    Peer b(server, false);
    if (!a.connect(server, {}))
        return false;
    const auto local = a.pc->local_description()->description();
    const std::vector<uint32_t> ssrcs = local.video->streams.at(0).ssrcs;
    // B connects second because its answer names A's SSRCs. Their order matters from here on:
    // ssrcs[0] is the 640x480 layer and ssrcs[1] the 160x120 one, as in simulcastStream and names
    // below.
    if (ssrcs.size() != 2 || !b.connect(server, {{{ssrcs[0], "p1", "v1"}, {ssrcs[1], "p1", "v2"}}, false}))
        return false;
    server.forward(0, 1);
    // Set before the capturer starts, so the settling time already runs under the same loss and
    // jitter as the measured time.
    server.setImpairment(1, loss, 0, jitterMs);

    Log log;
    auto channel = a.channel();
    cricket::VideoSendStream send(
        [&log, channel](uint32_t ssrc, const uint8_t* data, size_t length, uint32_t stamp, bool) {
            {
                // The stamp is stored before SendFrame, so that the trace from B finds it, and the
                // lock is let go first, so that sending does not hold up the other callbacks.
                std::lock_guard<std::mutex> guard(log.lock);
                log.encoded[ssrc][stamp] = cricket::KitTimeMillis();
            }
            channel->SendFrame(ssrc, data, length, stamp);
        },
        webrtc::VP8Encoder::Create);
    webrtc::VideoCodec codec;
    codec.width = 640;
    codec.height = 480;
    // The totals are the sums of the two layers below: 600 + 100 = 700 and 50 + 10 = 60 kilobits.
    // SetRates takes the same total in bits, 700000.
    codec.startBitrate = codec.maxBitrate = 700;
    codec.minBitrate = 60;
    codec.maxFramerate = 15;
    codec.numberOfSimulcastStreams = 2;
    codec.simulcastStream[0] = {640, 480, 1, 600, 600, 50, 56};
    codec.simulcastStream[1] = {160, 120, 1, 100, 100, 10, 56};
    if (!send.Configure(codec, ssrcs))
        return false;
    send.SetRates(700000, 15);
    channel->SetSendBitrateCap(2500000);
    // The callback refers to send, a local, so it is cleared at the end of the run before send is
    // stopped.
    channel->SetKeyFrameRequestCallback([&send](uint32_t ssrc) { send.RequestKeyFrame(ssrc); });
    for (uint32_t ssrc : ssrcs) {
        auto receiver = b.channel()->receive_stream(ssrc);
        if (!receiver)
            return false;
        receiver->SetFrameTraceCallback([&log, ssrc](const cricket::VideoReceiveStream::FrameTrace& trace) {
            std::lock_guard<std::mutex> guard(log.lock);
            Stamps stamps;
            stamps.trace = trace;
            auto captured = log.captured.find(trace.timestamp);
            auto encoded = log.encoded[ssrc].find(trace.timestamp);
            // A frame lacking either stamp is left out: with a stamp of zero its latency would
            // come out as the clock's whole reading.
            if (captured == log.captured.end() || encoded == log.encoded[ssrc].end())
                return;
            stamps.captured = captured->second;
            stamps.encoded = encoded->second;
            log.frames[ssrc].push_back(stamps);
        });
    }
    // A renderer on each track: frames are delivered as the client's would be.
    struct Null : KitVideoRenderer {
        void SetSize(int, int) override { }
        void RenderFrame(const KitVideoFrame*) override { }
    } null;
    std::vector<std::shared_ptr<webrtc::VideoTrackInterface>> tracks;
    {
        std::lock_guard<std::mutex> guard(b.observer->lock);
        for (const auto& stream : b.observer->streams)
            for (const auto& track : stream->GetVideoTracks()) {
                // The renderer is a local too, so the tracks are remembered and it is taken off
                // each of them before this function returns.
                track->AddRenderer(&null);
                tracks.push_back(track);
            }
    }
    cricket::FakeVideoCapturer capturer;
    capturer.Start(640, 480, 15, [&](const webrtc::I420VideoFrame& frame) {
        {
            // The lock must be free again before OnFrame, since the encoder's callback takes it
            // too. Stamping first also makes the encode stage include the whole of OnFrame's work
            // up to the encoded frame.
            std::lock_guard<std::mutex> guard(log.lock);
            log.captured[frame.timestamp()] = cricket::KitTimeMillis();
        }
        send.OnFrame(frame);
    });
    // The first two seconds settle the rates and the delays; then the run is measured.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    {
        std::lock_guard<std::mutex> guard(log.lock);
        // The captured and encoded stamps are kept, so a frame under way at this moment still
        // finds its own and counts in the measured run.
        log.frames.clear();
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The source stops first, so no new frame enters while the renderers, the callback and the
    // encoder are taken down.
    capturer.Stop();
    for (const auto& track : tracks)
        track->RemoveRenderer(&null);
    channel->SetKeyFrameRequestCallback(nullptr);
    send.Stop();

    std::lock_guard<std::mutex> guard(log.lock);
    std::printf("%s\n", title);
    const char* names[2] = {"640x480", "160x120"};
    for (size_t layer = 0; layer < 2; ++layer) {
        std::vector<double> total, encode, network, buffer, decode, wait, floor;
        // The stages join end to end and add up to the total. Captured at 1000, encoded 1012,
        // complete 1030, decode start 1034, decoded 1040, rendered 1045 gives 12 + 18 + 4 + 6 + 5
        // = 45 ms, with a floor of 12 + 6 = 18 ms.
        for (const Stamps& s : log.frames[ssrcs[layer]]) {
            total.push_back(double(s.trace.rendered_ms - s.captured));
            encode.push_back(double(s.encoded - s.captured));
            network.push_back(double(s.trace.complete_ms - s.encoded));
            buffer.push_back(double(s.trace.decode_start_ms - s.trace.complete_ms));
            decode.push_back(double(s.trace.decoded_ms - s.trace.decode_start_ms));
            wait.push_back(double(s.trace.rendered_ms - s.trace.decoded_ms));
            floor.push_back(encode.back() + decode.back());
        }
        const Figures t = figuresOf(total), f = figuresOf(floor);
        std::printf("  %s: %zu frames rendered in %d s; capture to RenderFrame mean %.1f ms, p95 %.1f ms; floor "
                    "(encode + decode) mean %.1f ms\n",
                    names[layer], total.size(), seconds, t.mean, t.p95, f.mean);
        std::printf("    stages, mean (p95) ms: encode %.1f (%.1f), pacer + network %.1f (%.1f), frame buffer %.1f "
                    "(%.1f), decode %.1f (%.1f), render wait %.1f (%.1f)\n",
                    figuresOf(encode).mean, figuresOf(encode).p95, figuresOf(network).mean, figuresOf(network).p95,
                    figuresOf(buffer).mean, figuresOf(buffer).p95, figuresOf(decode).mean, figuresOf(decode).p95,
                    figuresOf(wait).mean, figuresOf(wait).p95);
        // Both differences are taken from the floor's mean, as the printed targets are: a p95 of
        // 48 ms over a mean floor of 18 ms shows as +30.0.
        std::printf("    over the floor: mean +%.1f ms, p95 +%.1f ms\n", t.mean - f.mean, t.p95 - f.mean);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    // The 10 is the length of the option's prefix. Text that is no number reads as 0 and is raised
    // to the least run of 2 s; the last such option wins.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(2, std::atoi(argv[i] + 10));
    std::printf("targets: unimpaired mean <= floor + 15 ms, p95 <= floor + 30 ms; impaired p95 <= floor + 100 ms\n");
    // If the first run does not start, the second is not tried. The targets are printed for the
    // reader and not checked, so missing them leaves the exit code at 0.
    if (!runOnce("unimpaired", 0, 0, seconds) || !runOnce("2 % loss, 30 ms jitter", 0.02, 30, seconds)) {
        std::fprintf(stderr, "a run did not start\n");
        return 1;
    }
    return 0;
}
