/*
 * Runs calls between peers and a fake media server and checks what arrives, what is asked for
 * again and what the statistics say. A Peer makes its offer, the server answers it, and a Recorder
 * turns the connection's callbacks into named events the tests wait for. In the two-peer setup A's
 * two layers pass through the server to B, whose tracks hand pictures to a Screen; the frame
 * numbers drawn into the pictures are then compared with the server's counters. Recorder and
 * Screen are filled by callbacks and read by the tests, so both guard their state with a mutex.
 * The order matters: offer, answer, connection completed, forwarding, and renderers removed before
 * their screens are destroyed.
 */
#include "media/kit_adaptations/generic_encoder.h"
#include "media/rtc_kit/fake_video_capturer.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/peer_connection.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/video_send_stream.h"
#include "media/rtc_kit/vp8_encoder.h"
#include "media/rtc_kit/vp8_packetizer.h"
#include "tests/fakes/media_server/FakeMediaServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace receive_call_test {

using namespace std::chrono_literals;
using webrtc::PeerConnectionInterface;

// Waits, within a bound, until `condition` holds.
template <typename Condition>
bool within(Condition condition, std::chrono::milliseconds bound = 15s)
{
    // The condition runs on the calling thread and is polled, so it may take a lock itself, but
    // the caller must not already hold that lock. The steady clock keeps the bound right when the
    // wall clock is changed.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The condition gets one last evaluation after the deadline, so a result that came during
        // the final sleep still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What a connection's observers heard, in order.
class Recorder : public webrtc::PeerConnectionObserver,
                 public webrtc::CreateSessionDescriptionObserver,
                 public webrtc::SetSessionDescriptionObserver {
public:
    void OnAddStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override
    {
        note("add:" + stream->label(), stream);
    }
    void OnRemoveStream(std::shared_ptr<webrtc::MediaStreamInterface> stream) override
    {
        note("remove:" + stream->label(), stream);
    }
    void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override
    {
        // Other connection states leave no event, so a test can wait for completion but cannot see
        // a failed or closed connection here.
        if (state == PeerConnectionInterface::kIceConnectionCompleted)
            note("completed", nullptr);
    }
    void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override
    {
        if (state == PeerConnectionInterface::kIceGatheringComplete)
            note("gathered", nullptr);
    }
    // Takes over the raw pointer. A created description adds no "success" event, so the number of
    // "success" events is the number of descriptions that were set, local and remote together.
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        std::lock_guard<std::mutex> guard(lock);
        created.reset(desc);
    }
    void OnSuccess() override { note("success", nullptr); }
    void OnFailure(const std::string& error) override { note("failure:" + error, nullptr); }

    // The event and its stream are stored under one lock, so a test that has seen "add:p1" also
    // finds the stream. A removal stores its stream again, which leaves that stream in the list
    // twice.
    void note(const std::string& event, std::shared_ptr<webrtc::MediaStreamInterface> stream)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        if (stream)
            streams.push_back(stream);
    }
    // Looks at the whole history, so an event that came before the call is found at once. To wait
    // for a repeated event, compare count() with an expected number instead.
    bool heard(const std::string& event, std::chrono::milliseconds bound = 15s)
    {
        return within(
            [&] {
                // The lock is taken anew for each poll and is free during the sleep; held
                // throughout, it would keep note() from ever adding the awaited event.
                std::lock_guard<std::mutex> guard(lock);
                return std::count(events.begin(), events.end(), event) > 0;
            },
            bound);
    }
    long count(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::count(events.begin(), events.end(), event);
    }
    // Hands out a copy, so a test can compare iterators over it while callbacks go on appending to
    // the original.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::shared_ptr<webrtc::MediaStreamInterface>> streams;
    std::unique_ptr<webrtc::SessionDescriptionInterface> created;
};

// One peer: a factory on the kit's own engine, a connection, a camera track in two simulcast
// layers (or none), what its observers heard.
struct Peer {
    // Builds the peer up to the point where it can make an offer; nothing is negotiated yet. With
    // a camera it offers two layers to send, without one it offers only to receive video.
    Peer(fakes::FakeMediaServer& server, bool camera)
    {
        handle = webrtc::CreatePeerConnectionFactory(0);
        factory = static_cast<webrtc::PeerConnectionFactory*>(handle.get());
        factory->SetOptions({{"127.0.0.1"}});
        recorder = std::make_shared<Recorder>();
        // The connection gets the recorder as a plain pointer, so the recorder must exist before
        // this call and outlive the connection.
        pc = factory->CreatePeerConnection({{server.stunUri(), "", ""}}, nullptr, recorder.get());
        if (camera) {
            // The fake camera at 15 frames a second, sent as 640x480 + 160x120.
            webrtc::MediaConstraints constraints;
            // The rate fixes the arithmetic of the tests: at 15 frames a second on the 90 kHz RTP
            // video clock, neighbouring frames are 90000 / 15 = 6000 ticks apart.
            constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMaxFrameRate, "15");
            source = factory->CreateVideoSource(std::make_unique<cricket::FakeVideoCapturer>(), &constraints);
            auto stream = factory->CreateLocalMediaStream("stream");
            stream->AddTrack(factory->CreateVideoTrack("video_cameralabel", source));
            pc->AddStream(stream);
            pc->SetSimulcastLayers({{640, 480, 600, 600, 50}, {160, 120, 100, 100, 10}});
            // Asks for one SSRC per layer in the offer. connectBoth() relies on getting exactly
            // two, the large layer's first.
            options.num_simulcast_layers = 2;
        } else {
            options.offer_to_receive_video = 1;
        }
    }
    // Closing comes before the members are destroyed, so callbacks made during Close() still reach
    // a living recorder.
    ~Peer() { pc->Close(); }

    // Creates the offer, waits until the recorder holds it, and sets it as the local description,
    // which in time adds the first "success" event.
    std::string offer()
    {
        pc->CreateOffer(recorder, options);
        EXPECT_TRUE(within([&] {
            std::lock_guard<std::mutex> guard(recorder->lock);
            return recorder->created != nullptr;
        }));
        std::lock_guard<std::mutex> guard(recorder->lock);
        // The recorder's lock is held across this call, and note() needs the same non-recursive
        // mutex. The call therefore must not wait for an observer callback to finish. Ownership of
        // the description passes on with release().
        pc->SetLocalDescription(recorder, recorder->created.release());
        return "";
    }
    std::string gatheredOffer()
    {
        offer();
        // The text is read only after gathering is complete, because the server is given this one
        // text and no later candidates.
        EXPECT_TRUE(recorder->heard("gathered"));
        std::string text;
        pc->local_description()->ToString(&text);
        return text;
    }
    void answer(const std::string& text)
    {
        webrtc::SdpParseError error;
        auto description = webrtc::CreateSessionDescription("answer", text, &error);
        // A fatal assertion leaves only this helper, not the test that called it. An unparsable
        // answer is reported here, and the test goes on to fail at its next wait.
        ASSERT_TRUE(description) << error.description;
        pc->SetRemoteDescription(recorder, description.release());
    }
    webrtc::PeerConnection* connection() { return static_cast<webrtc::PeerConnection*>(pc.get()); }
    std::shared_ptr<cricket::VideoChannel> channel() { return connection()->video_channel(); }
    // The SSRCs of the first local video stream in the order of the layers, or an empty list when
    // the description has no video or no stream. Valid only once a local description is set.
    std::vector<uint32_t> sendSsrcs()
    {
        const auto local = pc->local_description()->description();
        return local.video && !local.video->streams.empty() ? local.video->streams[0].ssrcs : std::vector<uint32_t>();
    }
    std::shared_ptr<webrtc::VideoTrackInterface> remoteTrack(const std::string& label)
    {
        std::lock_guard<std::mutex> guard(recorder->lock);
        // Goes through the streams recorded so far but reads their present tracks, so a track that
        // has left its stream is not found. The result is null for an unknown label.
        for (const auto& stream : recorder->streams)
            for (const auto& track : stream->GetVideoTracks())
                if (track->id() == label)
                    return track;
        return nullptr;
    }

    // This owns the factory, and the pointer below is only a typed view of the same object.
    // Members are destroyed in reverse order, so the connection goes first, then the recorder, and
    // this reference last.
    std::shared_ptr<webrtc::PeerConnectionFactoryInterface> handle;
    webrtc::PeerConnectionFactory* factory = nullptr;
    std::shared_ptr<webrtc::VideoSourceInterface> source;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<PeerConnectionInterface> pc;
    webrtc::RTCOfferAnswerOptions options;
};

// PSNR of a Y plane below the frame-number code against the pattern of the frame its code names,
// the pattern box-averaged down `factor` times from 640x480.
double psnrAgainstPattern(const std::vector<uint8_t>& y, int width, int height)
{
    // 1 for a picture 640 wide and 4 for one 160 wide. Both are assumed to be whole fractions of
    // the 640x480 pattern.
    const int factor = 640 / width;
    const int64_t t = cricket::ReadTestPatternNumber(y.data(), width, width, height);
    // A picture whose number does not read has no pattern to be compared with; 0 dB fails any
    // sensible threshold.
    if (t < 0)
        return 0;
    const int skip = cricket::TestPatternCodeHeight(width);
    double sum = 0;
    for (int row = skip; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            int total = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i)
                    total += cricket::TestPatternLuma(x * factor + i, row * factor + j, uint32_t(t), 640, 480);
            // The block's mean is rounded to the nearest integer. With a factor of 4, a total of
            // 1608 over 16 pixels gives (1608 + 8) / 16 = 101; with a factor of 1 the total is the
            // pixel itself.
            const double d =
                double(y[size_t(row) * width + x]) - double((total + factor * factor / 2) / (factor * factor));
            sum += d * d;
        }
    // Identical pictures would divide by zero, so they get 99. Otherwise the squared error is
    // averaged over the compared rows only: a mean of about 20.6, some 4.5 levels per pixel, gives
    // 35 dB.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(width) * (height - skip) / sum);
}

// Keeps what a track rendered: sizes, frame times, frame numbers (-1 for a picture whose code does
// not read) and about every 15th picture, one whose number reads.
class Screen : public KitVideoRenderer {
public:
    void SetSize(int width, int height) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sizes.push_back({width, height});
        // Once true it stays true: it records that some size came before the first frame, and
        // later size changes do not undo it.
        sizeBeforeFrame = sizeBeforeFrame || frames == 0;
    }
    // Copying and measuring happen under the lock, so a test that holds it sees the counts,
    // numbers and PSNR values of whole frames only.
    void RenderFrame(const KitVideoFrame* frame) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // With no size announced yet the expected width is 0, so a frame that comes before its
        // size is counted as wrong too.
        if (frame->width != (sizes.empty() ? 0 : sizes.back().first))
            wrongSize++;
        frames++;
        numbers.push_back(cricket::ReadTestPatternNumber(frame->y, frame->y_pitch, frame->width, frame->height));
        // The request stays open until a picture reads. If frame 15 does not read and frame 16
        // does, frame 16 is measured, and the next request comes at frame 30.
        keepPicture = keepPicture || frames % 15 == 0;
        if (keepPicture && numbers.back() >= 0) {
            keepPicture = false;
            // Rows may be padded in the source (y_pitch can exceed the width), while
            // psnrAgainstPattern() expects them packed, so they are copied one by one.
            std::vector<uint8_t> y(size_t(frame->width) * frame->height);
            for (int row = 0; row < frame->height; ++row)
                std::copy_n(frame->y + row * frame->y_pitch, frame->width, y.data() + row * frame->width);
            psnr.push_back(psnrAgainstPattern(y, frame->width, frame->height));
        }
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    // The numbers that read, in rendering order; the caller holds the lock.
    std::vector<int64_t> readNumbers() const
    {
        std::vector<int64_t> read;
        std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(read), [](int64_t n) { return n >= 0; });
        return read;
    }
    // Fails unless every picture's number reads (the encoder updates every block that changed, so
    // each picture is the whole of one camera frame) and the numbers go up.
    void expectNumbersGoUp() const
    {
        // The caller holds the lock here as well. The comparison is strict, so a picture rendered
        // twice fails just like one that goes back.
        const std::vector<int64_t> read = readNumbers();
        for (size_t i = 1; i < read.size(); ++i)
            EXPECT_GT(read[i], read[i - 1]);
        // The message is put together only when the check fails, so `unreadable` then points at a
        // real entry. The entry before it exists unless the first picture is the bad one, which
        // prints -1.
        const auto unreadable = std::find(numbers.begin(), numbers.end(), -1);
        EXPECT_TRUE(unreadable == numbers.end())
            << numbers.size() - read.size() << " of " << numbers.size() << " pictures do not read, the first picture "
            << unreadable - numbers.begin() << " (after frame " << (unreadable == numbers.begin() ? -1 : unreadable[-1])
            << ")";
    }

    std::mutex lock;
    std::vector<std::pair<int, int>> sizes;
    bool sizeBeforeFrame = false;
    bool keepPicture = false;
    int frames = 0;
    int wrongSize = 0;
    std::vector<int64_t> numbers;
    std::vector<double> psnr;
};

// GoogleTest builds a fresh fixture for each test, so sessions and counters start anew. Tests that
// need just one peer make their own and leave `a` and `b` null.
class ReceiveCall : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take a started
    // server for granted.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // A sends its two layers, the server forwards them to B announced as two tracks of one
    // stream, "v1" (640x480) and "v2" (160x120).
    void connectBoth(const fakes::FakeMediaServer::AnswerOptions& extra = {})
    {
        // A is answered first because B's answer has to announce A's SSRCs. The tests then address
        // A as the server's session 0 and B as session 1.
        a = std::make_unique<Peer>(server, true);
        b = std::make_unique<Peer>(server, false);
        a->answer(server.answer(a->gatheredOffer()));
        ASSERT_TRUE(a->recorder->heard("completed"));
        ssrcs = a->sendSsrcs();
        ASSERT_EQ(ssrcs.size(), 2u);
        // Copied so that the caller's other settings, such as firOnly, are kept; the tracks are
        // replaced in any case, since the SSRCs are known only now.
        fakes::FakeMediaServer::AnswerOptions options = extra;
        options.tracks = {{ssrcs[0], "p1", "v1"}, {ssrcs[1], "p1", "v2"}};
        b->answer(server.answer(b->gatheredOffer(), options));
        ASSERT_TRUE(b->recorder->heard("completed"));
        server.forward(0, 1);
        // As the client does once connected: the size and rate to send.
        a->pc->SetOutputResolution(a->source.get(), 640, 480, 15);
    }
    void TearDown() override
    {
        // Both peers go while the server still stands, and resetting a peer that was never made
        // does nothing.
        b.reset();
        a.reset();
    }

    // Declared before the peers so that it is destroyed after them.
    fakes::FakeMediaServer server;
    std::unique_ptr<Peer> a;
    std::unique_ptr<Peer> b;
    // A's send SSRCs: index 0 is the 640x480 layer, index 1 the 160x120 one.
    std::vector<uint32_t> ssrcs;
};

// Only signalling is tested: no media is sent, and the server renegotiates by giving further
// answers to the same offer.
TEST_F(ReceiveCall, AnswersAddTracksInPlaceAndAnEmptiedStreamIsRemoved)
{
    Peer peer(server, false);
    const std::string offer = peer.gatheredOffer();
    fakes::FakeMediaServer::AnswerOptions three;
    three.tracks = {{11, "p1", "v1"}, {12, "p1", "v2"}, {13, "p1", "v3"}};
    peer.answer(server.answer(offer, three));
    ASSERT_TRUE(within([&] { return peer.recorder->count("success") == 2; })) << "the local and the remote one";
    auto events = peer.recorder->snapshot();
    EXPECT_EQ(std::count(events.begin(), events.end(), "add:p1"), 1);
    // base() points one past the last "success", so taking off 2 gives the index just before it.
    // With that success at index 3, the expression is 4 - 2 = 2, where "add:p1" has to be.
    EXPECT_EQ(std::find(events.begin(), events.end(), "add:p1") - events.begin(),
              std::find(events.rbegin(), events.rend(), "success").base() - events.begin() - 2)
        << "the stream comes just before the answer's success";
    // Holding the stream lets the test see later changes in the same object, even after the
    // connection has removed it.
    auto stream = peer.recorder->streams.at(0);
    std::vector<std::string> labels;
    for (const auto& track : stream->GetVideoTracks())
        labels.push_back(track->id());
    EXPECT_EQ(labels, (std::vector<std::string>{"v1", "v2", "v3"}));
    auto kept = peer.remoteTrack("v1");

    // v2 goes, v4 comes, in the same stream object; v1 is the same track.
    fakes::FakeMediaServer::AnswerOptions next;
    next.tracks = {{11, "p1", "v1"}, {13, "p1", "v3"}, {14, "p1", "v4"}};
    peer.answer(server.answerAgain(0, next));
    // A further answer sets one more description and no new local one, so the count goes from 2 to
    // 3.
    ASSERT_TRUE(within([&] { return peer.recorder->count("success") == 3; }));
    labels.clear();
    for (const auto& track : stream->GetVideoTracks())
        labels.push_back(track->id());
    EXPECT_EQ(labels, (std::vector<std::string>{"v1", "v3", "v4"}));
    // Compares pointers, not labels: a track that was dropped and made again under the name v1
    // would fail.
    EXPECT_EQ(stream->GetVideoTracks()[0], kept);
    EXPECT_EQ(peer.recorder->count("add:p1"), 1);

    // Every track moves to p2: p1 is emptied and removed, p2 added.
    fakes::FakeMediaServer::AnswerOptions moved;
    moved.tracks = {{15, "p2", "w1"}};
    peer.answer(server.answerAgain(0, moved));
    // The removal is waited for first, because the checks on the emptied stream and the labels
    // hold only after this answer has been applied.
    ASSERT_TRUE(peer.recorder->heard("remove:p1"));
    EXPECT_TRUE(peer.recorder->heard("add:p2"));
    EXPECT_TRUE(stream->GetVideoTracks().empty());
    EXPECT_FALSE(peer.pc->RemoteTrackResumed("v1"));
    EXPECT_TRUE(peer.pc->RemoteTrackResumed("w1"));
}

// Checks size, picture quality, order and completeness for both layers over one stretch of live
// video, then the receive statistics.
TEST_F(ReceiveCall, BothLayersRenderAtTheirSizesWithThePicture)
{
    connectBoth();
    Screen large, small;
    auto v1 = b->remoteTrack("v1");
    auto v2 = b->remoteTrack("v2");
    ASSERT_TRUE(v1 && v2);
    // A renderer is registered by its plain address, so it has to be removed before its Screen
    // leaves scope.
    v1->AddRenderer(&large);
    v2->AddRenderer(&small);
    ASSERT_TRUE(within([&] { return large.count() > 0 && small.count() > 0; }));
    // Five seconds of the camera's frames (75 at 15 a second): every frame the server forwarded
    // is rendered (by the frame numbers of the pattern against the server's RTP timestamps; the
    // encoder may have dropped some, and then they were never sent). The rate itself depends on
    // the machine (an instrumented build encodes slower); it is recorded.
    const auto start = std::chrono::steady_clock::now();
    auto forwarded = [&](uint32_t ssrc) { return int(server.framesSeen(0, ssrc)); };
    // The baselines leave out what happened before the stretch, such as frames the server saw
    // while the tracks had no renderer.
    const int largeStart = large.count(), smallStart = small.count();
    const int largeSent = forwarded(ssrcs[0]), smallSent = forwarded(ssrcs[1]);
    // Waits for a number of frames rather than a length of time. 75 frames take 5 seconds at the
    // full rate, so a machine six times slower still passes.
    EXPECT_TRUE(
        within([&] { return forwarded(ssrcs[0]) >= largeSent + 75 && forwarded(ssrcs[1]) >= smallSent + 75; }, 30s));
    const int largeForwarded = forwarded(ssrcs[0]) - largeSent, smallForwarded = forwarded(ssrcs[1]) - smallSent;
    EXPECT_GE(largeForwarded, 75);
    EXPECT_GE(smallForwarded, 75);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double largeFps = (large.count() - largeStart) / seconds;
    const double smallFps = (small.count() - smallStart) / seconds;
    // Decoding may trail the server under load: the newest frame it forwarded so far is rendered
    // before the renderers go, so the frames checked below reach the end of the stretch.
    auto newestForwarded = [&](size_t layer) {
        const auto session = server.session(0);
        const auto& stamps = session.ssrcs.at(ssrcs[layer]).frameTimestamps;
        // Turns the highest RTP timestamp into a frame number: 450000 / 6000 = 75. The maximum is
        // taken rather than the last entry, so the result does not depend on the order of the
        // stamps.
        return stamps.empty() ? int64_t(0) : int64_t(*std::max_element(stamps.begin(), stamps.end()) / 6000);
    };
    auto newestRendered = [](Screen& screen) {
        std::lock_guard<std::mutex> guard(screen.lock);
        const auto read = screen.readNumbers();
        // -1 lies below any forwarded number, so a screen that has read nothing yet counts as
        // behind.
        return read.empty() ? int64_t(-1) : read.back();
    };
    // The targets are fixed before the wait; asking for the newest frame at every poll would chase
    // a moving end.
    const int64_t largeNewest = newestForwarded(0), smallNewest = newestForwarded(1);
    EXPECT_TRUE(
        within([&] { return newestRendered(large) >= largeNewest && newestRendered(small) >= smallNewest; }, 10s));
    v1->RemoveRenderer(&large);
    v2->RemoveRenderer(&small);
    for (Screen* screen : {&large, &small}) {
        std::lock_guard<std::mutex> guard(screen->lock);
        EXPECT_TRUE(screen->sizeBeforeFrame);
        EXPECT_EQ(screen->wrongSize, 0);
        // Without this check an empty list would let the loop below pass having measured nothing.
        ASSERT_FALSE(screen->psnr.empty());
        for (double value : screen->psnr)
            EXPECT_GE(value, 35.0);
        // Frame numbers never go back.
        screen->expectNumbersGoUp();
    }
    EXPECT_EQ(large.sizes.back(), std::make_pair(640, 480));
    EXPECT_EQ(small.sizes.back(), std::make_pair(160, 120));
    const auto record = server.session(0);
    for (size_t layer = 0; layer < 2; ++layer) {
        Screen& screen = layer == 0 ? large : small;
        std::lock_guard<std::mutex> guard(screen.lock);
        const std::vector<int64_t> read = screen.readNumbers();
        ASSERT_GE(read.size(), 2u);
        // Sets, because the two sides are compared by frame number, wherever a frame stands in
        // either list.
        const std::set<int64_t> rendered(read.begin(), read.end());
        const std::set<int64_t> sent = [&] {
            std::set<int64_t> numbers;
            for (uint32_t stamp : record.ssrcs.at(ssrcs[layer]).frameTimestamps)
                numbers.insert(stamp / 6000);
            return numbers;
        }();
        // Every frame the server forwarded between the first and the last picture was rendered.
        std::vector<int64_t> missing;
        // Only numbers strictly between the first and last rendered ones are checked, since frames
        // outside them may have passed before the renderer came or after it went. Rendering 10,
        // 11, 13, 14 out of 10 to 14 sent reports 12.
        for (auto it = sent.upper_bound(read.front()); it != sent.end() && *it < read.back(); ++it)
            if (!rendered.count(*it))
                missing.push_back(*it);
        EXPECT_TRUE(missing.empty()) << missing.size() << " frames of layer " << layer
                                     << " forwarded and not rendered, the first " << missing.front();
        // Counts the sent frames that the loop above went through. If 10 to 90 were sent and
        // rendered, 11 to 89 make 79. The floor of 70 keeps the completeness check from passing on
        // a nearly empty range.
        const auto checked = std::distance(sent.upper_bound(read.front()), sent.lower_bound(read.back()));
        EXPECT_GE(checked, 70);
    }
    // The rates go into the test report and have no threshold.
    RecordProperty("fps640x480", std::to_string(largeFps));
    RecordProperty("fps160x120", std::to_string(smallFps));
    std::printf("rendered %.1f and %.1f frames a second\n", largeFps, smallFps);

    // The statistics: a receive report per SSRC, the candidate pair's bytes as the server counted.
    struct Collect : webrtc::StatsObserver {
        void OnComplete(const std::vector<KitStatsReport>& got) override
        {
            std::lock_guard<std::mutex> guard(lock);
            reports = got;
            // A flag of its own, so that a delivered but empty list is told apart from no answer
            // yet.
            done = true;
        }
        std::mutex lock;
        std::vector<KitStatsReport> reports;
        bool done = false;
    };
    auto collect = std::make_shared<Collect>();
    ASSERT_TRUE(b->pc->GetStats(collect));
    ASSERT_TRUE(within([&] {
        std::lock_guard<std::mutex> guard(collect->lock);
        return collect->done;
    }));
    std::lock_guard<std::mutex> guard(collect->lock);
    int receiveReports = 0;
    for (const auto& report : collect->reports)
        if (report.type == "ssrc" && report.find("googFrameWidthReceived")) {
            ++receiveReports;
            const std::string label = *report.find("googTrackId");
            EXPECT_EQ(*report.find("googFrameWidthReceived"), label == "v1" ? "640" : "160");
        }
    // The loop alone would pass with no matching report at all; the count makes sure both tracks
    // were looked at.
    EXPECT_EQ(receiveReports, 2);
}

// Separates the two ways of repair: single packets come back by NACK without a new key frame,
// while a frame lost together with its resends needs a PLI.
TEST_F(ReceiveCall, LossIsRepairedByNackAndALostFrameByAKeyFrame)
{
    connectBoth();
    Screen large;
    auto v1 = b->remoteTrack("v1");
    v1->AddRenderer(&large);
    ASSERT_TRUE(within([&] { return large.count() > 5; }));
    auto stream = b->channel()->receive_stream(ssrcs[0]);
    ASSERT_TRUE(stream);

    // 5 % of forwarded packets lost: NACKs bring them back, no key frame is needed.
    const auto before = stream->stats();
    server.setImpairment(1, 0.05, 0, 0);
    // Waits for 20 real drops instead of a fixed time; at 5 % that is about 400 packets.
    ASSERT_TRUE(within([&] { return server.session(1).forwardedDropped >= 20; }));
    server.setImpairment(1, 0, 0, 0);
    // Counted after the loss is switched off: 15 further pictures, about a second, give
    // outstanding resends time to arrive before the statistics are read again.
    const int rendered = large.count();
    ASSERT_TRUE(within([&] { return large.count() > rendered + 15; }));
    const auto after = stream->stats();
    EXPECT_GT(after.nacks_sent, before.nacks_sent);
    EXPECT_GT(server.session(1).nacks, 0u);
    // Every loss is repaired by retransmission. A process stalled for half a second (a loaded
    // machine) may still ask for one key frame; unrepaired, the 20 losses would ask for several.
    EXPECT_LE(after.plis_sent, before.plis_sent + 1) << "losses were repaired by key frames";
    EXPECT_EQ(after.decode_failures, 0u);
    {
        // The inner scope frees the lock before the test goes on; large.count() below takes the
        // same mutex and would otherwise block.
        std::lock_guard<std::mutex> guard(large.lock);
        large.expectNumbersGoUp();
    }

    // A whole frame lost for good (its resends too): a PLI on the wire, a key frame, pictures again.
    const uint64_t plis = server.session(1).plis;
    server.dropFrames(1, 1);
    ASSERT_TRUE(within([&] { return server.session(1).plis > plis; }));
    // Counted once the request has been seen, so pictures rendered before it do not pass for
    // recovery.
    const int afterLoss = large.count();
    EXPECT_TRUE(within([&] { return large.count() > afterLoss + 15; }));
    v1->RemoveRenderer(&large);
}

TEST_F(ReceiveCall, ResumingATrackAsksForAKeyFrameAtOnce)
{
    connectBoth();
    Screen large;
    auto v1 = b->remoteTrack("v1");
    v1->AddRenderer(&large);
    ASSERT_TRUE(within([&] { return large.count() > 3; }));
    // Connecting may already have caused requests, so the test looks for an increase and not for a
    // first PLI.
    const uint64_t plis = server.session(1).plis;
    EXPECT_TRUE(b->pc->RemoteTrackResumed("v1"));
    EXPECT_TRUE(within([&] { return server.session(1).plis > plis; }));
    // A label no remote track carries is refused with false.
    EXPECT_FALSE(b->pc->RemoteTrackResumed("v7"));
    const int resumed = large.count();
    EXPECT_TRUE(within([&] { return large.count() > resumed + 5; }));
    v1->RemoveRenderer(&large);
}

TEST_F(ReceiveCall, OnlyCcmFirAnsweredAsksWithFir)
{
    fakes::FakeMediaServer::AnswerOptions firOnly;
    // connectBoth() fills in the tracks and keeps this flag, so it affects B's answer only.
    firOnly.firOnly = true;
    connectBoth(firOnly);
    Screen large;
    b->remoteTrack("v1")->AddRenderer(&large);
    ASSERT_TRUE(within([&] { return large.count() > 3; }));
    ASSERT_TRUE(b->pc->RemoteTrackResumed("v1"));
    EXPECT_TRUE(within([&] { return server.session(1).firs > 0; }));
    // Covers the whole session, including requests made while connecting, and not just the resume
    // above.
    EXPECT_EQ(server.session(1).plis, 0u);
    // Looking the label up again gives the same track object as long as the stream has not
    // changed, so this removes the renderer added above.
    b->remoteTrack("v1")->RemoveRenderer(&large);
}

TEST_F(ReceiveCall, RemovingRenderersWhileFramesFlow)
{
    connectBoth();
    auto v1 = b->remoteTrack("v1");
    Screen witness; // stays: frames keep coming to it
    v1->AddRenderer(&witness);
    for (int round = 0; round < 5; ++round) {
        // Lives for one round only, so a frame delivered after the removal would touch a destroyed
        // object; the count below is compared while it still exists.
        Screen screen;
        v1->AddRenderer(&screen);
        ASSERT_TRUE(within([&] { return screen.count() > 0; }));
        v1->RemoveRenderer(&screen);
        // Read right after the removal returns: a delivery still running at that point would raise
        // the count later and fail the round.
        const int seen = screen.count();
        const int witnessed = witness.count();
        // Shows that the track kept delivering after the removal. Two frames are asked for because
        // the first may already have been on its way when the witness was read.
        ASSERT_TRUE(within([&] { return witness.count() >= witnessed + 2; }));
        EXPECT_EQ(screen.count(), seen) << "a frame reached a removed renderer";
    }
    v1->RemoveRenderer(&witness);
}

} // namespace receive_call_test

namespace receive_call_test {

// The statistics of a connection, waited for.
std::vector<KitStatsReport> statsOf(PeerConnectionInterface& pc)
{
    struct Collect : webrtc::StatsObserver {
        void OnComplete(const std::vector<KitStatsReport>& got) override
        {
            std::lock_guard<std::mutex> guard(lock);
            reports = got;
            done = true;
        }
        std::mutex lock;
        std::vector<KitStatsReport> reports;
        bool done = false;
    };
    // Gathers the reports of one request in an object shared with the observer call, so waiting
    // and delivery meet on its lock.
    auto collect = std::make_shared<Collect>();
    EXPECT_TRUE(pc.GetStats(collect));
    EXPECT_TRUE(within([&] {
        std::lock_guard<std::mutex> guard(collect->lock);
        return collect->done;
    }));
    std::lock_guard<std::mutex> guard(collect->lock);
    // Returned as a copy made while the lock is held. After a timeout the failure is recorded and
    // the list is normally empty, so callers must cope with missing reports.
    return collect->reports;
}

// Gives the first report of the type; an empty track name matches any track. The pointer leads
// into the caller's vector, so it must not be used after that vector is refilled or gone, and a
// temporary list must not be passed.
const KitStatsReport* reportOf(const std::vector<KitStatsReport>& reports, const std::string& type,
                               const std::string& track = "")
{
    for (const auto& report : reports)
        if (report.type == type
            && (track.empty() || (report.find("googTrackId") && *report.find("googTrackId") == track)))
            return &report;
    return nullptr;
}

uint64_t valueOf(const KitStatsReport* report, const char* name)
{
    // A missing report and a missing value both read as 0, which is why callers wait for a value
    // above 0. Text that is not a number makes stoull throw.
    return report && report->find(name) ? std::stoull(*report->find(name)) : 0;
}

// The server sends single packets by hand here, so timestamps and sender reports are known
// exactly.
TEST_F(ReceiveCall, SyncRecordsTakeTheLastTwoDistinctSenderReportsAndPlayoutDelaysShift)
{
    Peer peer(server, false);
    fakes::FakeMediaServer::AnswerOptions announced;
    announced.tracks = {{777, "p1", "v7"}};
    peer.answer(server.answer(peer.gatheredOffer(), announced));
    ASSERT_TRUE(peer.recorder->heard("completed"));
    auto channel = peer.channel();
    std::vector<webrtc::SyncRecord> records(2);
    records[0].profile_id = 5;
    records[0].track_label = "v7";
    records[1].profile_id = 6;
    // No track has this label, so this record has to stay invalid throughout.
    records[1].track_label = "nope";
    auto read = [&] {
        // Cleared before each reading, so a valid record can only come from the call that follows.
        for (auto& record : records)
            record.valid = false;
        peer.pc->GetSyncRecords(&records);
    };
    read();
    EXPECT_FALSE(records[0].valid) << "nothing received";

    // RTP of an SSRC the answer did not announce is dropped and counted.
    server.sendRtp(0, 999, 1, 0, true, {0x10, 0x00, 0x00});
    ASSERT_TRUE(within([&] { return channel->stats().rtp_unknown_ssrc == 1; }));

    server.sendRtp(0, 777, 1, 90000, true, {0x10, 0x00, 0x00});
    ASSERT_TRUE(within([&] { return channel->stats().rtp_received == 1; }));
    // Taken just after the packet was counted, on the clock the record is compared with; the check
    // further down allows 2000000 microseconds, or 2 seconds, between them.
    const int64_t received = webrtc::KitClockMicros();
    auto reportAndWait = [&](uint32_t seconds, uint32_t stamp) {
        // This counter also rises for a repeated report, so the helper can wait for one that must
        // not change the sync record.
        const uint64_t before = channel->stats().sender_reports_received;
        // NTP time as 64 bits, whole seconds above and the fraction below: 0x80000000 is half of
        // 2^32, so a value of 100 means 100.5 seconds.
        server.sendSenderReport(0, 777, uint64_t(seconds) << 32 | 0x80000000u, stamp);
        ASSERT_TRUE(within([&] { return channel->stats().sender_reports_received > before; }));
    };
    reportAndWait(100, 1000);
    read();
    EXPECT_FALSE(records[0].valid) << "one sender report";
    reportAndWait(100, 1000); // the same again: still one
    read();
    EXPECT_FALSE(records[0].valid) << "a repeated report is not a second one";
    // One second later on both clocks: 101 - 100 in NTP time and 91000 - 1000 = 90000 ticks in RTP
    // time.
    reportAndWait(101, 91000);
    read();
    ASSERT_TRUE(records[0].valid);
    EXPECT_FALSE(records[1].valid);
    EXPECT_EQ(records[0].profile_id, 5);
    EXPECT_EQ(records[0].latest_sender_report.ntp_seconds, 101u);
    EXPECT_EQ(records[0].latest_sender_report.ntp_fraction, 0x80000000u);
    EXPECT_EQ(records[0].latest_sender_report.rtp_timestamp, 91000u);
    EXPECT_EQ(records[0].previous_sender_report.ntp_seconds, 100u);
    EXPECT_EQ(records[0].previous_sender_report.rtp_timestamp, 1000u);
    // Comes from the media packet sent above; the stamps in the sender reports must not replace
    // it.
    EXPECT_EQ(records[0].last_rtp_timestamp, 90000);
    EXPECT_LE(std::llabs(records[0].last_receive_time_us - received), 2000000);
    // A third report pushes the pair along: 101 becomes the previous one and 100 drops out.
    reportAndWait(102, 181000);
    read();
    EXPECT_EQ(records[0].latest_sender_report.ntp_seconds, 102u);
    EXPECT_EQ(records[0].previous_sender_report.ntp_seconds, 101u);

    // Playout delays reach the track's timing; unknown labels are skipped.
    peer.pc->SetPlayoutDelays({{"v7", 200}, {"nope", 50}});
    // Read straight after the call with no wait, so the delay has to be in place when
    // SetPlayoutDelays() returns.
    EXPECT_EQ(channel->receive_stream(777)->timing().snapshot().av_sync_delay_ms, 200);
    peer.pc->SetPlayoutDelays({{"v7", -10000}});
    // Negative values are kept as given, without being cut off at zero.
    EXPECT_EQ(channel->receive_stream(777)->timing().snapshot().av_sync_delay_ms, -10000);
}

// A source that keeps the formats it was asked for.
class FormatSource : public webrtc::VideoSourceInterface {
public:
    bool SwitchCaptureFormat(const webrtc::VideoFormat& format) override
    {
        // Stored without a lock: the test reads the list right after the calls that fill it.
        formats.push_back(format);
        return true;
    }
    std::vector<webrtc::VideoFormat> formats;
};

// Goes through the sending side of a live call: layers, resolution, enabled streams, statistics
// and the bitrate cap.
TEST_F(ReceiveCall, SendSideOperationsReachTheChannel)
{
    connectBoth();
    auto* connection = a->connection();
    auto codecOf = [&] {
        webrtc::VideoCodec codec;
        // The send channel is looked at on the worker thread. The lambda writes to a local by
        // reference, so this counts on Invoke() returning only after the lambda has run. With no
        // channel or codec the result is a default one.
        connection->worker_thread()->Invoke([&] {
            const auto* channel = connection->media_channel().send_channel(ssrcs[0]);
            if (channel && channel->codec)
                codec = *channel->codec;
        });
        return codec;
    };

    // Layers, then output resolutions: captured as mapped, sent at the size asked for.
    a->pc->SetSimulcastLayers({{640, 480, 600, 600, 50}, {160, 120, 100, 100, 10}});
    // Stands in for the camera source, so the capture formats asked for can be read back while the
    // real camera keeps its own.
    FormatSource source;
    a->pc->SetOutputResolution(&source, 320, 240, 15);
    a->pc->SetOutputResolution(&source, 960, 720, 30);
    a->pc->SetOutputResolution(&source, 640, 480, 0);
    ASSERT_EQ(source.formats.size(), 3u);
    // The capture format can be larger than the size sent: 320x240 is captured at 640x480, and
    // 960x720 at 1280x720.
    EXPECT_EQ(std::make_pair(source.formats[0].width, source.formats[0].height), std::make_pair(640, 480));
    // Integer division, giving 66666666 ns between frames.
    EXPECT_EQ(source.formats[0].interval_ns, 1000000000 / 15);
    EXPECT_EQ(std::make_pair(source.formats[1].width, source.formats[1].height), std::make_pair(1280, 720));
    EXPECT_EQ(source.formats[2].interval_ns, 1000000000 / 15) << "a rate of 0 captures at 15 a second";
    // The request before this one was 640x480, so asking again makes the codec's size the result
    // of this call alone.
    a->pc->SetOutputResolution(&source, 320, 240, 15);
    webrtc::VideoCodec codec = codecOf();
    EXPECT_EQ(std::make_pair(int(codec.width), int(codec.height)), std::make_pair(320, 240));
    EXPECT_EQ(codec.numberOfSimulcastStreams, 2);
    // The first layer follows the output size and does not stay at the 640 given in the layer
    // list.
    EXPECT_EQ(codec.simulcastStream[0].width, 320);
    a->pc->SetOutputResolution(&source, 960, 720, 30);
    codec = codecOf();
    EXPECT_EQ(std::make_pair(int(codec.width), int(codec.height)), std::make_pair(960, 720));

    // One send channel: the enable map reaches it.
    a->pc->SetStreamsEnabled({{1, false}});
    connection->worker_thread()->Invoke([&] {
        EXPECT_EQ(connection->media_channel().send_channel(ssrcs[0])->streams_enabled,
                  (std::map<int, bool>{{1, false}}));
    });

    // The send report: both layers counted, "0" lost before a loss was reported, then 64/256.
    const auto perSsrc = a->channel()->send_ssrc_stats(); // read first: the counts only grow
    auto reports = statsOf(*a->pc);
    // One report covers both layers, found by the camera track's label. It points into `reports`,
    // which is filled again further down, so it may be used only until then.
    const KitStatsReport* camera = reportOf(reports, "ssrc", "video_cameralabel");
    ASSERT_TRUE(camera);
    EXPECT_EQ(*camera->find("fractionLost"), "0");
    EXPECT_GE(valueOf(camera, "packetsSent"),
              uint64_t(perSsrc.at(ssrcs[0]).packets) + uint64_t(perSsrc.at(ssrcs[1]).packets));
    server.setReportedLoss(0, 64);
    EXPECT_TRUE(within([&] {
        const auto again = statsOf(*a->pc);
        const KitStatsReport* report = reportOf(again, "ssrc", "video_cameralabel");
        return report && *report->find("fractionLost") == "0.25";
    }));
    // The reported loss is taken back before the bandwidth figures are looked at.
    server.setReportedLoss(0, 0);
    EXPECT_TRUE(within([&] {
        // Assigns the outer list, so the set that met the condition is still there when `bwe` is
        // looked up after the wait.
        reports = statsOf(*a->pc);
        return valueOf(reportOf(reports, "VideoBwe"), "googTransmitBitrate") > 0;
    }));
    const KitStatsReport* bwe = reportOf(reports, "VideoBwe");
    ASSERT_TRUE(bwe);
    // Shows that the stamp is wall-clock time in milliseconds since the Unix epoch: 1.6e12 ms is
    // about fifty years, far more than a clock counting from start-up would show.
    EXPECT_GT(bwe->timestamp_ms, 1.6e12);
    EXPECT_GT(valueOf(bwe, "googAvailableSendBandwidth"), 0u);
    EXPECT_GT(valueOf(bwe, "googTargetEncBitrate"), 0u);
    // The receive estimate goes out as REMB with B's reports, once a second.
    EXPECT_TRUE(within([&] {
        const auto received = statsOf(*b->pc);
        return valueOf(reportOf(received, "VideoBwe"), "googAvailableReceiveBandwidth") > 0
            && server.session(1).rembs > 0 && server.session(1).lastRemb > 0;
    }));

    // The candidate pair's bytes are the SRTP bytes the server counted, within a packet.
    EXPECT_TRUE(within([&] {
        const auto now = statsOf(*b->pc);
        const auto pair = reportOf(now, "googCandidatePair");
        const auto seen = server.session(1);
        // Signed, because either side may be ahead: the two readings are taken one after the other
        // while packets flow, and an unsigned difference would wrap. The directions cross, as what
        // B sent is what the server received.
        const int64_t sent = int64_t(valueOf(pair, "bytesSent")) - int64_t(seen.bytesReceived);
        const int64_t got = int64_t(valueOf(pair, "bytesReceived")) - int64_t(seen.bytesSent);
        return std::llabs(sent) <= 1500 && std::llabs(got) <= 1500;
    }));

    // A cap of 30 kbps holds the wire rate down: the pacer sends at 2.5 times the estimate.
    a->pc->SetSendBitrate(30);
    // The setter takes kilobits and the channel holds bits: 30 * 1000 = 30000.
    EXPECT_EQ(a->channel()->send_bitrate_cap(), 30000u);
    EXPECT_LE(a->channel()->send_estimate(), 30000u);
    const uint64_t before = server.session(0).bytesReceived;
    const auto start = std::chrono::steady_clock::now();
    // The condition is time alone, so this is a plain 2 second measuring stretch and its result is
    // not needed.
    within([&] { return std::chrono::steady_clock::now() - start >= 2s; }, 3s); // a rate over 2 s
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bps = double(server.session(0).bytesReceived - before) * 8 / seconds;
    // 2.5 * 30000 gives 75000 bits a second, and 30 % for headers and bursts makes the limit
    // 97500, about 24 kB over the 2 seconds.
    EXPECT_LE(bps, 2.5 * 30000 * 1.3) << bps;
}

// Works on a bare channel without a connection: the enable map is accepted only while there is
// exactly one send stream.
TEST(SimulcastStreamsEnabled, ReachOnlyAChannelThatIsTheOnlyOne)
{
    cricket::WebRtcVideoMediaChannel channel;
    std::vector<uint32_t> reached;
    channel.SetStreamsEnabledSink([&](uint32_t ssrc, const std::map<int, bool>&) { reached.push_back(ssrc); });
    EXPECT_FALSE(channel.SetStreamsEnabled({{0, false}})) << "no send channel";
    cricket::StreamParams first;
    first.ssrcs = {1, 2};
    ASSERT_TRUE(channel.AddSendStream(first));
    EXPECT_TRUE(channel.SetStreamsEnabled({{1, false}}));
    cricket::StreamParams second;
    second.ssrcs = {3};
    ASSERT_TRUE(channel.AddSendStream(second));
    EXPECT_FALSE(channel.SetStreamsEnabled({{0, false}})) << "two send channels";
    // The sink ran once, with the first SSRC of the only stream; neither refused call reached it.
    EXPECT_EQ(reached, std::vector<uint32_t>{1});
    // The map refused in the presence of two streams has not replaced the one accepted before.
    EXPECT_EQ(channel.send_channel(1)->streams_enabled, (std::map<int, bool>{{1, false}}));
}

} // namespace receive_call_test

namespace receive_call_test {

// The pattern at 160x120 encoded once by the kit's encoder: a key frame and 29 others.
std::vector<std::vector<uint8_t>> smallFrames()
{
    struct Collect : webrtc::EncodedImageCallback {
        int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override
        {
            // The callback gets a pointer and a length, so the bytes are copied to outlast it.
            frames.emplace_back(image.buffer, image.buffer + image.length);
            return 0;
        }
        std::vector<std::vector<uint8_t>> frames;
    } collect;
    webrtc::VideoCodec codec;
    codec.width = 160;
    codec.height = 120;
    codec.startBitrate = codec.maxBitrate = 150;
    codec.minBitrate = 30;
    codec.maxFramerate = 15;
    // Made after `collect` and therefore destroyed before it, so the registered callback stays
    // valid for the encoder's whole life.
    webrtc::VCMGenericEncoder encoder(webrtc::VP8Encoder::Create, nullptr, false);
    EXPECT_EQ(encoder.InitEncode(codec, 1, 1200), 0);
    encoder.RegisterEncodeCompleteCallback(&collect);
    webrtc::I420VideoFrame frame;
    // Chroma planes are half as wide as the 160 pixel luma plane, hence strides of 80.
    frame.CreateEmptyFrame(160, 120, 160, 80, 80);
    // No key frame is asked for at any point; the first picture becomes one because the encoder
    // has nothing yet to predict from.
    const std::vector<webrtc::FrameType> types(webrtc::kMaxSimulcastStreams, webrtc::kDeltaFrame);
    for (uint32_t i = 0; i < 30; ++i) {
        cricket::DrawTestPattern(&frame, i);
        // 6000 ticks per frame on the 90 kHz clock, matching the 15 frames a second set above.
        frame.set_timestamp(i * 6000);
        encoder.Encode(frame, nullptr, types);
    }
    // Read without a wait or a lock, so the encoded frames must have been delivered by the time
    // Encode() returns.
    return collect.frames;
}

// The server itself sends a track's frames (no camera, no encoder on the way: quick in every
// build) while renderers come and go.
TEST_F(ReceiveCall, RemovingRenderersWhileTheServersFramesFlow)
{
    Peer peer(server, false);
    fakes::FakeMediaServer::AnswerOptions announced;
    announced.tracks = {{4242, "p1", "v1"}};
    peer.answer(server.answer(peer.gatheredOffer(), announced));
    ASSERT_TRUE(peer.recorder->heard("completed"));
    // Encoded before the sending thread starts, so that thread only has to cut frames into packets
    // and send them.
    const auto frames = smallFrames();
    ASSERT_EQ(frames.size(), 30u);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        uint16_t sequence = 1;
        for (uint32_t i = 0; sending; ++i) {
            // After frame 29 the sequence starts over with the key frame, so a decoder gets a
            // fresh start every 30 frames, roughly every 0.3 seconds.
            const auto& frame = frames[i % frames.size()];
            // The mask keeps the number within 15 bits: 32767 is followed by 0.
            const auto payloads = cricket::PacketizeVp8(frame.data(), frame.size(), uint16_t(i & 0x7fff));
            // All packets of a frame share one timestamp and only the last has the marker set. 900
            // ticks at 90 kHz are the 10 ms between frames, and the 16-bit sequence number wraps
            // as RTP expects.
            for (size_t p = 0; p < payloads.size(); ++p)
                server.sendRtp(0, 4242, sequence++, i * 900, p + 1 == payloads.size(), payloads[p]);
            std::this_thread::sleep_for(10ms); // a frame's pace, not a wait for a condition
        }
    });
    auto v1 = peer.remoteTrack("v1");
    ASSERT_TRUE(v1);
    // Used for its count only: the pattern numbers jump from 29 back to 0 when the frames repeat,
    // so a check for rising numbers would fail here.
    Screen witness;
    v1->AddRenderer(&witness);
    for (int round = 0; round < 5; ++round) {
        Screen screen;
        v1->AddRenderer(&screen);
        // The bound is wider than the default, as a new renderer sees nothing until the next frame
        // has been decoded.
        EXPECT_TRUE(within([&] { return screen.count() > 0; }, 60s));
        v1->RemoveRenderer(&screen);
        const int seen = screen.count();
        const int witnessed = witness.count();
        EXPECT_TRUE(within([&] { return witness.count() >= witnessed + 2; }, 60s));
        EXPECT_EQ(screen.count(), seen) << "a frame reached a removed renderer";
    }
    v1->RemoveRenderer(&witness);
    // The thread uses the server, the frames and this flag by reference, so it is stopped and
    // joined before they go out of scope.
    sending = false;
    sender.join();
    EXPECT_GT(witness.count(), 0);
}

} // namespace receive_call_test
